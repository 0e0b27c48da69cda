#pragma once
// The key shared with the reflector. It lives for one run and its storage is
// overwritten with zeros before it is released.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "network_quality/probe_error.h"

namespace tarvelix::network_quality {

inline constexpr const char* kInvalidKeyMessage = "STAMP key must be 16..64 bytes encoded as hexadecimal";

class ProbeKey {
 public:
  explicit ProbeKey(std::span<const std::uint8_t> bytes);
  ~ProbeKey();
  ProbeKey(ProbeKey&& other) noexcept;
  ProbeKey& operator=(ProbeKey&&) = delete;
  ProbeKey(const ProbeKey&) = delete;
  ProbeKey& operator=(const ProbeKey&) = delete;

  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
};

// Hexadecimal text, surrounding Unicode white space ignored, 16..64 bytes.
std::expected<ProbeKey, ProbeError> decode_probe_key(std::string_view text);

// Overwrites `bytes` in a way the compiler does not drop.
void zero_secret(std::span<std::uint8_t> bytes);

}  // namespace tarvelix::network_quality

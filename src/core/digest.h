#pragma once
// Digests and MACs (OpenSSL 3; SHA-0 is our own, OpenSSL dropped it).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelix::core {

using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 20> sha0(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 16> hmac_md5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// Streaming SHA-256 for data that arrives in pieces.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::span<const std::uint8_t> data);
  std::array<std::uint8_t, 32> finish();

 private:
  void* context_;
};

std::span<const std::uint8_t> as_bytes(std::string_view text);
std::string to_hex_lower(std::span<const std::uint8_t> data);
std::string to_hex_upper(std::span<const std::uint8_t> data);

// Bytes from the operating system's random source.
void fill_random(std::span<std::uint8_t> out);

}  // namespace tarvelix::core

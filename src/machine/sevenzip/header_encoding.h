#pragma once
// The small value forms of 7z headers: the variable-length NUMBER, bit
// vectors, little-endian integers, file times and UTF-16 names.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelix::machine::sevenzip {

// Builds header bytes in order.
class HeaderBytes {
 public:
  void byte(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  // The first byte's leading one bits count the bytes that follow it.
  void number(std::uint64_t value);
  void uint32(std::uint32_t value);
  void uint64(std::uint64_t value);
  // The most significant bit of each byte first.
  void bits(const std::vector<bool>& values);
  // UTF-16LE with a terminating zero unit.
  void name(std::u16string_view text);
  void append(std::string_view bytes) { bytes_ += bytes; }

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// 100 ns units since 1601-01-01 UTC, as Windows keeps file times.
std::uint64_t file_time(std::chrono::system_clock::time_point time);

}  // namespace tarvelix::machine::sevenzip

#pragma once
// The small value forms of 7z headers: the variable-length NUMBER, bit
// vectors, little-endian integers, file times and UTF-16 names; the
// signature and the property ids.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelix::machine::sevenzip {

inline constexpr std::string_view kSignature{"7z\xBC\xAF\x27\x1C", 6};
// The signature, the version, then the start header.
inline constexpr std::size_t kSignatureHeaderSize = 32;

// Property ids of the header.
enum Id : std::uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kName = 0x11,
  kCreationTime = 0x12,
  kAccessTime = 0x13,
  kWriteTime = 0x14,
  kEncodedHeader = 0x17,
};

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

// Reads header bytes in order; nullopt past their end.
class HeaderCursor {
 public:
  explicit HeaderCursor(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::uint8_t> byte();
  std::optional<std::uint64_t> number();
  std::optional<std::uint32_t> uint32();
  std::optional<std::uint64_t> uint64();
  std::optional<std::string_view> take(std::uint64_t count);

  std::size_t remaining() const { return bytes_.size() - at_; }

 private:
  template <typename Integer>
  std::optional<Integer> little_endian();

  std::string_view bytes_;
  std::size_t at_ = 0;
};

// 100 ns units since 1601-01-01 UTC, as Windows keeps file times.
std::uint64_t file_time(std::chrono::system_clock::time_point time);

}  // namespace tarvelix::machine::sevenzip

#pragma once
// The small value forms of 7z headers: the variable-length NUMBER, bit
// vectors, little-endian integers, file times and UTF-16 names; the
// signature and the property ids.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tarvelix::archive {

inline constexpr std::string_view kSignature{"7z\xBC\xAF\x27\x1C", 6};
// The signature, the version, then the start header.
inline constexpr std::size_t kSignatureHeaderSize = 32;

// Property ids of the header, named as property::end, property::header, ...
namespace property {
enum Id : std::uint8_t {
  end = 0x00,
  header = 0x01,
  archive_properties = 0x02,
  additional_streams_info = 0x03,
  main_streams_info = 0x04,
  files_info = 0x05,
  pack_info = 0x06,
  unpack_info = 0x07,
  sub_streams_info = 0x08,
  size = 0x09,
  crc = 0x0A,
  folder = 0x0B,
  coders_unpack_size = 0x0C,
  num_unpack_stream = 0x0D,
  empty_stream = 0x0E,
  empty_file = 0x0F,
  anti = 0x10,
  name = 0x11,
  creation_time = 0x12,
  access_time = 0x13,
  write_time = 0x14,
  attributes = 0x15,
  encoded_header = 0x17,
};
}  // namespace property

// The first byte of a folder's coder record: the size of the method id in
// its low bits, then what follows the id.
namespace coder_record {
inline constexpr std::uint8_t id_size_mask = 0x0F;
inline constexpr std::uint8_t complex = 0x10;          // its stream counts follow
inline constexpr std::uint8_t with_properties = 0x20;  // its properties follow
inline constexpr std::uint8_t alternatives = 0x80;     // never written by 7-Zip
}  // namespace coder_record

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
  // A coder record: its stream counts where it is not one in, one out, its
  // properties where it has any.
  void coder(std::string_view method_id, std::string_view properties = "", std::uint64_t in_streams = 1,
             std::uint64_t out_streams = 1);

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

// 100 ns units since 1601-01-01 UTC, as Windows keeps file times: up to
// 2^63 - 1 (in the year 30828), a time beyond either end as the nearest.
std::uint64_t file_time(platform::FileTime time);
// A stored file time; one past 2^63 - 1, which Windows does not keep, as
// that latest.
platform::FileTime time_of_file_time(std::uint64_t file_time);

}  // namespace tarvelix::archive

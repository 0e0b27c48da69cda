/*
 * Writes and reads the basic values of 7z headers and converts file times to and from their stored
 * form. HeaderBytes appends to a string that it owns; HeaderCursor moves through a view whose
 * bytes must outlive it. Their number and integer forms mirror each other, so what one writes the
 * other reads back. Reads past the end give nullopt, though number may by then have moved past
 * some bytes.
 */
#include "archive/header_encoding.h"

#include <algorithm>
#include <limits>

namespace tarvelix::archive {
namespace {

// 134,774 days of 864,000,000,000 units each.
constexpr std::int64_t kUnixEpochIn1601Units = 116'444'736'000'000'000;
constexpr std::int64_t kLatestFileTime = std::numeric_limits<std::int64_t>::max();

}  // namespace

// 300 does not fit in 7 bits but does in 14, so the first byte is 0x81, a marker bit plus the high
// bits, and 0x2C follows. From 2^56 on, the first byte is 0xFF and all eight bytes follow.
void HeaderBytes::number(std::uint64_t value) {
  std::uint8_t first = 0;
  std::uint8_t mask = 0x80;
  int extra = 0;
  for (; extra < 8; ++extra) {
    if (value < (std::uint64_t{1} << (7 * (extra + 1)))) {
      first |= static_cast<std::uint8_t>(value >> (8 * extra));
      break;
    }
    first |= mask;
    mask >>= 1;
  }
  byte(first);
  for (int i = 0; i < extra; ++i) byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

void HeaderBytes::coder(std::string_view method_id, std::string_view properties, std::uint64_t in_streams,
                        std::uint64_t out_streams) {
  const bool complex = in_streams != 1 || out_streams != 1;
  // The id must be at most 15 bytes long, or its size would run into the flags. An id of 3 bytes
  // with properties gives 0x23.
  byte(static_cast<std::uint8_t>(method_id.size() | (complex ? coder_record::complex : 0) |
                                 (properties.empty() ? 0 : coder_record::with_properties)));
  append(method_id);
  if (complex) {
    number(in_streams);
    number(out_streams);
  }
  if (!properties.empty()) {
    number(properties.size());
    append(properties);
  }
}

void HeaderBytes::uint32(std::uint32_t value) {
  for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

void HeaderBytes::uint64(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

void HeaderBytes::bits(const std::vector<bool>& values) {
  std::uint8_t current = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i]) current |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    if (i % 8 == 7) {
      byte(current);
      current = 0;
    }
  }
  // Writes the last, partly filled byte: true, false, true becomes 0xA0. No values write nothing.
  if (values.size() % 8 != 0) byte(current);
}

void HeaderBytes::name(std::u16string_view text) {
  for (const char16_t unit : text) {
    byte(static_cast<std::uint8_t>(unit & 0xFF));
    byte(static_cast<std::uint8_t>(unit >> 8));
  }
  byte(0);
  byte(0);
}

std::optional<std::uint8_t> HeaderCursor::byte() {
  if (remaining() == 0) return std::nullopt;
  return static_cast<std::uint8_t>(bytes_[at_++]);
}

std::optional<std::uint64_t> HeaderCursor::number() {
  const auto first = byte();
  if (!first) return std::nullopt;
  std::uint64_t value = 0;
  std::uint8_t mask = 0x80;
  // For 0x81 0x2C, the first round takes 0x2C as the low byte; the second finds a zero bit and
  // adds the remaining 1 shifted by 8, giving 300.
  for (int i = 0; i < 8; ++i, mask >>= 1) {
    if ((*first & mask) == 0) return value | (std::uint64_t{*first & (mask - 1u)} << (8 * i));
    const auto next = byte();
    if (!next) return std::nullopt;
    value |= std::uint64_t{*next} << (8 * i);
  }
  return value;
}

template <typename Integer>
std::optional<Integer> HeaderCursor::little_endian() {
  const auto bytes = take(sizeof(Integer));
  if (!bytes) return std::nullopt;
  Integer value = 0;
  for (std::size_t i = sizeof(Integer); i-- > 0;) {
    // The cast to an unsigned byte keeps a char of 0x80 or more from spreading its sign over the
    // higher bits.
    value = static_cast<Integer>((value << 8) | static_cast<std::uint8_t>((*bytes)[i]));
  }
  return value;
}

std::optional<std::uint32_t> HeaderCursor::uint32() { return little_endian<std::uint32_t>(); }

std::optional<std::uint64_t> HeaderCursor::uint64() { return little_endian<std::uint64_t>(); }

std::optional<std::string_view> HeaderCursor::take(std::uint64_t count) {
  // Compared with what remains rather than added to at_, so a huge count cannot overflow. A
  // refused take leaves the position unchanged.
  if (count > remaining()) return std::nullopt;
  const auto bytes = bytes_.substr(at_, count);
  at_ += count;
  return bytes;
}

std::uint64_t file_time(platform::FileTime time) {
  const std::int64_t units = time.time_since_epoch().count();
  // Both ends are tested before adding, as the sum itself could overflow.
  if (units < -kUnixEpochIn1601Units) return 0;
  if (units > kLatestFileTime - kUnixEpochIn1601Units) return kLatestFileTime;
  return static_cast<std::uint64_t>(units + kUnixEpochIn1601Units);
}

platform::FileTime time_of_file_time(std::uint64_t file_time) {
  // Capped first, so the conversion to signed cannot turn negative; a stored 0 gives the start of
  // 1601.
  const auto units = static_cast<std::int64_t>(std::min<std::uint64_t>(file_time, kLatestFileTime));
  return platform::FileTime(platform::FileTime::duration(units - kUnixEpochIn1601Units));
}

}  // namespace tarvelix::archive

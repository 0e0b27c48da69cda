#include "softether/text.h"

namespace tarvelix::softether {
namespace {

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Byte width of the sequence a leading byte starts; 0 for a byte that cannot lead.
std::size_t sequence_width(std::uint8_t b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Allowed range of the byte after a leading byte (excludes overlong forms,
// surrogates and code points above U+10FFFF).
bool second_byte_ok(std::uint8_t first, std::uint8_t second) {
  switch (first) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
  }
}

std::string invalid_sequence(std::size_t length, std::size_t index) {
  return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(index);
}

std::string incomplete_sequence(std::size_t index) {
  return "incomplete utf-8 byte sequence from index " + std::to_string(index);
}

}  // namespace

std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t first = bytes[i];
    const std::size_t width = sequence_width(first);
    if (width == 1) {
      ++i;
      continue;
    }
    if (width == 0) return invalid_sequence(1, i);
    if (i + 1 >= n) return incomplete_sequence(i);
    if (!second_byte_ok(first, bytes[i + 1])) return invalid_sequence(1, i);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete_sequence(i);
      if (!is_continuation(bytes[i + k])) return invalid_sequence(k, i);
    }
    i += width;
  }
  return std::nullopt;
}

std::optional<std::pair<char32_t, std::size_t>> CodePoints::next() {
  if (pos_ >= text_.size()) return std::nullopt;
  const auto first = static_cast<std::uint8_t>(text_[pos_]);
  std::size_t width = sequence_width(first);
  if (width == 0 || pos_ + width > text_.size()) width = 1;  // not UTF-8: one byte as itself
  char32_t c = width == 1 ? first : first & (0x7F >> width);
  for (std::size_t k = 1; k < width; ++k) c = (c << 6) | (static_cast<std::uint8_t>(text_[pos_ + k]) & 0x3F);
  pos_ += width;
  return std::pair{c, width};
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool contains_control(std::string_view text) {
  CodePoints points(text);
  while (auto p = points.next())
    if (is_control(p->first)) return true;
  return false;
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace tarvelix::softether

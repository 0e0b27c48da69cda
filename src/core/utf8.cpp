#include "core/utf8.h"

#include <cstdint>

namespace tarvelix::core {
namespace {

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Byte width of the sequence a leading byte starts; 0 for a byte that cannot
// lead (a continuation byte, C0/C1 which only lead overlong forms, F5..FF).
std::size_t sequence_width(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether the second byte of a sequence led by `lead` is allowed: the ranges
// that leave out overlong forms, surrogates and code points above U+10FFFF.
bool second_byte_fits(std::uint8_t lead, std::uint8_t second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
  }
}

// The sequence starting at `pos`: its width when well formed; otherwise how
// many bytes of it are bad (at least one) or that the text ends inside it.
struct Sequence {
  std::size_t width = 0;
  std::size_t bad_length = 0;
  bool truncated = false;
};

Sequence sequence_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<std::uint8_t>(text[pos]);
  const std::size_t width = sequence_width(lead);
  if (width == 0) return {.bad_length = 1};
  for (std::size_t i = 1; i < width; ++i) {
    if (pos + i >= text.size()) return {.truncated = true};
    const auto next = static_cast<std::uint8_t>(text[pos + i]);
    if (!(i == 1 ? second_byte_fits(lead, next) : is_continuation(next))) return {.bad_length = i};
  }
  return {.width = width};
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
  const std::size_t width = sequence_at(text, pos).width;
  const auto lead = static_cast<std::uint8_t>(text[pos]);
  if (width == 0) {
    ++pos;
    return std::nullopt;
  }
  char32_t value = width == 1 ? lead : lead & (0x7F >> width);
  for (std::size_t i = 1; i < width; ++i) value = (value << 6) | (static_cast<std::uint8_t>(text[pos + i]) & 0x3F);
  pos += width;
  return value;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t width = sequence_at(text, pos).width;
    if (width == 0) return false;
    pos += width;
  }
  return true;
}

std::optional<std::string> utf8_error_text(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Sequence sequence = sequence_at(text, pos);
    if (sequence.truncated) return "incomplete utf-8 byte sequence from index " + std::to_string(pos);
    if (sequence.width == 0) {
      return "invalid utf-8 sequence of " + std::to_string(sequence.bad_length) + " bytes from index " +
             std::to_string(pos);
    }
    pos += sequence.width;
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    if (next_code_point(text, pos)) {
      out.append(text.substr(begin, pos - begin));
    } else {
      append_utf8(out, U'\uFFFD');
    }
  }
  return out;
}

}  // namespace tarvelix::core

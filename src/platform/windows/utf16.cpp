/*
 * Converts between UTF-8 and UTF-16 one code point at a time. The strict and lossy decoders share
 * decode_utf16 and differ only in what they pass for an unpaired surrogate.
 */
#include "platform/windows/utf16.h"

#include <cstdint>

#include "core/utf8.h"

namespace tarvelix::platform {
namespace {

using core::append_utf8;
using core::next_code_point;

constexpr char32_t replacement = 0xFFFD;

// Decodes `text`; an unpaired surrogate becomes `unpaired`, or ends the
// decoding with nullopt when there is none.
std::optional<std::string> decode_utf16(std::u16string_view text, std::optional<char32_t> unpaired) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // The bounds test comes before the look at the next unit, so a high surrogate at the very end
    // counts as unpaired.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; ++i consumes the second unit.
      append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[++i] - 0xDC00));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (!unpaired) return std::nullopt;
      append_utf8(out, *unpaired);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos).value_or(replacement);
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) { return decode_utf16(text, std::nullopt); }

// The dereference relies on the replacement: decode_utf16 returns nullopt only without one.
std::string utf16_to_utf8_lossy(std::u16string_view text) { return *decode_utf16(text, replacement); }

std::string wide_buffer_to_string(std::u16string_view buffer) {
  // Without a NUL, find gives npos and substr keeps the whole buffer.
  return utf16_to_utf8_lossy(buffer.substr(0, buffer.find(u'\0')));
}

}  // namespace tarvelix::platform

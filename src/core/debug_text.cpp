#include "core/debug_text.h"

#include "core/utf8.h"

namespace tarvelix::core {
namespace {

// Controls, invisible format characters, separators other than the blank,
// private use and non-characters do not print.
bool is_printable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) return false;
  if (cp == 0x034F || cp == 0x061C || cp == 0x180E) return false;
  if ((cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F)) return false;
  if (cp == 0x3000 || cp == 0xFEFF || (cp >= 0xFFF0 && cp <= 0xFFFB)) return false;
  if ((cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000) return false;
  if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;
  if (cp >= 0xE0000 && cp <= 0xE0FFF) return false;
  return true;
}

void append_hex_escape(std::string& out, char32_t cp) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  do {
    hex.insert(hex.begin(), kDigits[cp & 0xF]);
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{" + hex + "}";
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  std::size_t at = 0;
  while (at < text.size()) {
    // An invalid byte shows as U+FFFD; decoding moves past it.
    const char32_t cp = core::next_code_point(text, at).value_or(U'\uFFFD');
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (is_printable(cp)) {
          core::append_utf8(out, cp);
        } else {
          append_hex_escape(out, cp);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tarvelix::core

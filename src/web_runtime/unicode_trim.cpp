#include "web_runtime/unicode_trim.h"

#include "core/utf8.h"

namespace tarvelix::web_runtime {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t first = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const auto c = core::next_code_point(text, pos);
    if (c && is_white_space(*c)) continue;
    if (first == text.size()) first = start;
    end = pos;
  }
  return first == text.size() ? std::string_view() : text.substr(first, end - first);
}

}  // namespace tarvelix::web_runtime

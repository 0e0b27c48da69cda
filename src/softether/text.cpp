#include "softether/text.h"

#include <cstdint>

#include "core/utf8.h"

namespace tarvelix::softether {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool contains_control(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[pos]);
    if (is_control(core::next_code_point(text, pos).value_or(byte))) return true;
  }
  return false;
}

}  // namespace tarvelix::softether

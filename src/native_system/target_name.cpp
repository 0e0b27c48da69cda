#include "native_system/target_name.h"

#include "core/unicode_space.h"
#include "core/utf8.h"

namespace tarvelix::native_system {
namespace {

constexpr std::u32string_view kReservedCharacters = U"\\/:*?\"<>|";

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Bytes that are not UTF-8 are no character of either kind.
template <class Test>
bool holds(std::string_view text, Test test) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = core::next_code_point(text, pos);
    if (c && test(*c)) return true;
  }
  return false;
}

}  // namespace

bool has_control_character(std::string_view text) { return holds(text, is_control); }

std::expected<void, std::string> validate_target_name(std::string_view name) {
  const bool valid = !name.empty() && core::trim_unicode(name).size() == name.size() && !name.ends_with('.') &&
                     !has_control_character(name) &&
                     !holds(name, [](char32_t c) { return kReservedCharacters.find(c) != std::u32string_view::npos; });
  if (!valid) return std::unexpected("invalid target name: " + std::string(name));
  return {};
}

}  // namespace tarvelix::native_system

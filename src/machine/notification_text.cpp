#include "machine/notification_text.h"

#include "platform/windows/utf16.h"

namespace tarvelix::machine {
namespace {

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

std::u16string utf16_within(std::string_view text, std::size_t max_units) {
  std::u16string units = platform::utf8_to_utf16(text);
  if (units.size() <= max_units) return units;
  units.resize(max_units);
  // The cut fell inside a pair: its first half goes too.
  if (!units.empty() && is_high_surrogate(units.back())) units.pop_back();
  return units;
}

}  // namespace tarvelix::machine

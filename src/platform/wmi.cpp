#include "platform/wmi.h"

#include <algorithm>

#include "core/ascii.h"
#include "platform/windows/windows_error_text.h"

namespace tarvelix::platform {
namespace {

char fold(char c) { return c == '/' ? '\\' : core::ascii_upper(c); }

}  // namespace

std::string WmiError::text() const { return hresult_call_failed_text(hresult); }

const WmiValue* WmiRow::find(std::string_view name) const {
  const auto found = std::ranges::find_if(
      properties_, [&](const WmiProperty& property) { return same_wmi_name(property.name, name); });
  return found == properties_.end() ? nullptr : &found->value;
}

bool same_wmi_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace tarvelix::platform

#pragma once
// Conversions between the UTF-8 texts of this program and the UTF-16 texts
// that Windows keeps (registry names and string data).

#include <optional>
#include <string>
#include <string_view>

namespace tarvelix::platform {

// Invalid UTF-8 sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// nullopt when `text` holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

}  // namespace tarvelix::platform

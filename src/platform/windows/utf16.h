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

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

// The text of a UTF-16 buffer up to its first NUL unit (all of it when it
// holds none), unpaired surrogates as U+FFFD.
std::string wide_buffer_to_string(std::u16string_view buffer);

}  // namespace tarvelix::platform

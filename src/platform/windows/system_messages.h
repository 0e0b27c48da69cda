#pragma once
// The system message table: Windows' sentence for an error code, as
// FormatMessage gives it in English with inserts left as they are.

#include <cstdint>
#include <optional>
#include <string>

namespace tarvelix::platform {

// The message for a Win32 code or an HRESULT (trailing white space removed);
// an HRESULT 0x8007xxxx has the message of its Win32 code xxxx. nullopt
// when the table has none.
std::optional<std::string> system_message(std::uint32_t code);

}  // namespace tarvelix::platform

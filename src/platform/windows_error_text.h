#pragma once
// Texts of Windows failures as the network operations hand them to the page:
// "<Function> failed: <message> (os error <code>) (<code>)".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelix::platform {

// The system's message for `code` (trailing white space removed), from the
// platform's message table; nullopt when the table has none.
std::optional<std::string> system_message(std::uint32_t code);

// Nothing for 0 (success).
std::optional<std::string> win32_error_text(std::uint32_t code, std::string_view function);

// "<message> (0xXXXXXXXX)", or only the hexadecimal form without a message.
std::string hresult_text(std::int32_t hresult);

}  // namespace tarvelix::platform

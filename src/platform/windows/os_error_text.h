#pragma once
// The one text form of a failure the operating system reported:
// "<message> (os error <number>)", for a Windows code as for an errno value.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvelix::platform {

// "<message> (os error <number>)".
std::string with_os_error_number(std::string_view message, std::int64_t number);

// An errno value with the system's sentence for it: "No such file or
// directory (os error 2)".
std::string errno_error_text(int error_number);
std::string errno_error_text(const std::error_code& error);

}  // namespace tarvelix::platform

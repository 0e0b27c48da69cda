#pragma once
// The command get_system_datetime_format: the user's time pattern or
// short-date pattern exactly as Windows keeps it, for the page to read.

#include <expected>
#include <string>

#include "platform/user_locale.h"

namespace tarvelix::machine {

// Quick, so it runs in the command's own task.
std::expected<std::string, std::string> get_system_datetime_format(const platform::Locale& locale, bool is_time);

}  // namespace tarvelix::machine

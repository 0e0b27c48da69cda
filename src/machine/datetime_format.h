#pragma once
// The command get_system_datetime_format: the user's time pattern or
// short-date pattern exactly as Windows keeps it, for the page to read.

#include <expected>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace tarvelix::machine {

// Quick, so it runs in the command's own task.
std::expected<std::string, std::string> get_system_datetime_format(bool is_time,
                                                                   std::shared_ptr<platform::Platform> platform);

}  // namespace tarvelix::machine

#pragma once
// A failed Windows call as an administration command's output.

#include <string_view>

#include "native_system/command_output.h"
#include "platform/windows/com_error.h"

namespace tarvelix::native_system {

// code = com_error_code, stderr = context + ": " + com_error_text.
NativeCommandOutput windows_failure_output(std::string_view context, const platform::ComError& failure);

}  // namespace tarvelix::native_system

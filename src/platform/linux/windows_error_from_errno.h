#pragma once
// The Windows error code that matches a Linux errno value of a file call.

#include "platform/windows_error.h"

namespace tarvelix::platform {

WindowsError windows_error_from_errno(int error);

}  // namespace tarvelix::platform

#pragma once
// The Windows error code that means what a Linux errno means, so that code
// written against Windows' codes reads Linux failures the same way.

#include "platform/windows_error.h"

namespace tarvelix::platform::linux_host {

// Codes without a close Windows meaning become gen_failure.
WindowsError windows_error_from_errno(int error);

}  // namespace tarvelix::platform::linux_host

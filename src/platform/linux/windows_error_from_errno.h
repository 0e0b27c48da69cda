#pragma once
// The Windows error code that means what a Linux errno means, so that code
// written against Windows' codes reads Linux failures the same way.

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

// What the failed call was doing. Windows answers some failures differently
// for files and for processes (a loop of links is access denied to a file
// call that never follows links, an unresolvable name to a process start),
// and each has its own code for a failure with no close meaning.
enum class ErrnoContext { file, process };

WindowsError windows_error_from_errno(int error, ErrnoContext context);

}  // namespace tarvelix::platform

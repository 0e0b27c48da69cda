#pragma once

#include <memory>

#include "platform/processes.h"

namespace tarvelix::platform {

// The running host's processes: /proc, pidfds and child processes.
std::shared_ptr<Processes> make_linux_processes();

}  // namespace tarvelix::platform

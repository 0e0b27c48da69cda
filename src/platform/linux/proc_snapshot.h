#pragma once
// Processes as /proc shows them: one entry per process (thread-group
// leader), read from /proc/PID/stat and the /proc/PID/exe link.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "platform/processes.h"

namespace tarvelix::platform::linux_host {

// In /proc's order (ascending ids). A process that has exited, also one its
// parent has not reaped yet, or that ends while it is read, is left out. The
// image name is the base name of the exe link's target, as
// Windows reports the executable's file name. Processes without a readable
// link (kernel threads and other users' processes for a caller
// without the right to inspect them) show the kernel's name of at most 15
// bytes (`comm`) instead.
std::expected<std::vector<ProcessEntry>, WindowsError> read_proc_snapshot();

// Field 22 of /proc/PID/stat: clock ticks from boot to the process's start.
std::optional<std::uint64_t> read_start_time(pid_t pid);

}  // namespace tarvelix::platform::linux_host

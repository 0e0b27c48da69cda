#pragma once
// A process held by a pidfd: it stays the same process for the pidfd's
// life, so signals sent through it cannot reach a later process that was
// given the same id.

#include <expected>
#include <memory>

#include "platform/processes.h"

namespace tarvelix::platform::linux_host {

// Holds the entry's process, or refuses with invalid_parameter when the id
// cannot be a process (0, or above the largest pid_t: 4294967295 would be
// -1, "every process", to kill), names no running process, or now belongs
// to a process with another start time than the snapshot saw.
std::expected<std::unique_ptr<ProcessHandle>, WindowsError> open_pidfd_process(const ProcessEntry& entry);

}  // namespace tarvelix::platform::linux_host

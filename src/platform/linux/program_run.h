#pragma once
// Runs a program as a child process: no shell, no search of PATH, its input
// from a text, its output and error output captured, its time bounded.

#include <expected>

#include "platform/processes.h"

namespace tarvelix::platform::linux_host {

// The child gets the host's environment and current folder, the default
// disposition of every signal and no descriptor but its three standard ones.
// It leads a process group of its own; at the time limit the whole group is
// killed, so helpers it started cannot hold its output open. After the
// program ends, its output is read until every writer has closed it (or the
// time limit comes).
std::expected<RunResult, WindowsError> run_program(const RunRequest& request);

}  // namespace tarvelix::platform::linux_host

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

// Starts the program with the null device as its standard streams, in a
// process group of its own, and reaps it on a thread of its own when it ends.
std::expected<std::unique_ptr<StartedProcess>, WindowsError> start_program(const std::string& program);

}  // namespace tarvelix::platform::linux_host

#pragma once

#include "shell/shell.h"

namespace tarvelix::app {

// The shell's command hook: false for an unknown name (the shell answers
// "Command NAME not found"); otherwise the call belongs to the command, which
// runs at once (sync) or as a task of the runtime (async).
bool invoke_handler(shell::Invocation invocation);

}  // namespace tarvelix::app

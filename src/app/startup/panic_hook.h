#pragma once

#include "core/panic.h"

namespace tarvelix::app {

// Writes the panic text to the store's panic file once telemetry has
// started, else to the early log file as "process.panic".
void panic_hook(const core::PanicInfo& info);

}  // namespace tarvelix::app

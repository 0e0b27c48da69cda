#pragma once
// What telemetry start-up needs of this application, taken from its shell.

#include <memory>

#include "platform/registry.h"
#include "shell/shell.h"
#include "telemetry/telemetry_startup.h"

namespace tarvelix::app {

// The folder is asked of the shell through its handle: start-up runs on a
// thread of its own and may find the shell gone.
telemetry::TelemetryHost telemetry_host(shell::Shell& app, std::shared_ptr<const platform::Registry> registry);

}  // namespace tarvelix::app

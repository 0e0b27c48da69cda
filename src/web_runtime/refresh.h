#pragma once
// The refresh run: repair the cache, ask which package is published, fetch
// and activate it when it is new, and send the main window to the active
// package (or put the bootstrap state into "error" when there is none).

#include <memory>
#include <stop_token>

#include "core/background_work.h"
#include "shell/shell.h"
#include "telemetry/telemetry.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::web_runtime {

// One run, start to end, on the calling thread; its records go to `telemetry`.
// The shell is held only for each use, never across a transfer, so its end
// never waits for a run. `stop` cuts the run's transfer, and a run so cut
// ends without its fallback: it leaves the window as it is.
void refresh_web_runtime(telemetry::Telemetry& telemetry, const shell::ShellHandle& app, WebRuntime& runtime,
                         const std::stop_token& stop);

// Starts a run as tracked background work unless one is running (or the
// host is stopping); a request during a run is dropped. Returns at once. The
// work's stop cuts the run; a run that finds the shell gone ends without
// touching it.
void spawn_refresh_web_runtime(telemetry::Telemetry& telemetry, std::shared_ptr<shell::ShellHandle> app,
                               std::shared_ptr<WebRuntime> runtime, core::BackgroundWork& work);

// Sends window "main" to the active package; "error" state when there is no
// valid package or the navigation fails.
void navigate_to_cache(telemetry::Telemetry& telemetry, const shell::ShellHandle& app, WebRuntime& runtime);

// The commands of the shell page (Retry calls the second one); both answer
// null at once.
void start_bootstrap(telemetry::Telemetry& telemetry, std::shared_ptr<shell::ShellHandle> app,
                     std::shared_ptr<WebRuntime> runtime, core::BackgroundWork& work);
void retry_bootstrap(telemetry::Telemetry& telemetry, std::shared_ptr<shell::ShellHandle> app,
                     std::shared_ptr<WebRuntime> runtime, core::BackgroundWork& work);

}  // namespace tarvelix::web_runtime

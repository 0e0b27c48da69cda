#pragma once
// What the commands and subsystems of one host share instead of globals: the
// platform, telemetry, the task runtime, the background work they start and
// the way to the shell. Managed on the shell; a test builds its own.

#include <memory>

#include "core/background_work.h"
#include "core/task_runtime.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "telemetry/telemetry.h"

namespace tarvelix::app {

struct HostContext {
  HostContext(std::shared_ptr<platform::Platform> platform, telemetry::Telemetry& telemetry, core::TaskRuntime& runtime,
              std::shared_ptr<shell::ShellHandle> shell)
      : platform(std::move(platform)), telemetry(telemetry), runtime(runtime), shell(std::move(shell)), work(runtime) {}

  std::shared_ptr<platform::Platform> platform;
  telemetry::Telemetry& telemetry;
  core::TaskRuntime& runtime;
  std::shared_ptr<shell::ShellHandle> shell;  // invalidated when the shell goes
  core::BackgroundWork work;

  // Cancels the background work and waits for it; the shell then waits for
  // the calls still in flight (which this lets end) before it goes.
  void stop() { work.stop(); }
};

// The shell's host context; the process's telemetry and runtime when a bare
// shell (or none) has none.
telemetry::Telemetry& telemetry_of(const shell::Shell* app);
core::TaskRuntime& runtime_of(const shell::Shell* app);
// Now on the host's platform clock; the system's steady clock without one.
platform::SteadyTime steady_now_of(const shell::Shell* app);

// Stops the host context of `app` on its exit request; nothing without one.
void stop_host_on_exit(shell::Shell& app, const shell::RunEvent& event);

}  // namespace tarvelix::app

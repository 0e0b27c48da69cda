#include "app/host_context.h"

namespace tarvelix::app {

telemetry::Telemetry& telemetry_of(const shell::Shell* app) {
  auto host = app ? app->state<HostContext>() : nullptr;
  return host ? host->telemetry : telemetry::process_telemetry();
}

core::TaskRuntime& runtime_of(const shell::Shell* app) {
  auto host = app ? app->state<HostContext>() : nullptr;
  return host ? host->runtime : core::TaskRuntime::shared();
}

platform::SteadyTime steady_now_of(const shell::Shell* app) {
  auto host = app ? app->state<HostContext>() : nullptr;
  static const auto system_clock = platform::make_system_clock();
  return (host ? *host->platform->clock : *system_clock).steady_now();
}

void stop_host_on_exit(shell::Shell& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEventKind::exit_requested) return;
  if (auto host = app.state<HostContext>()) host->stop();
}

}  // namespace tarvelix::app

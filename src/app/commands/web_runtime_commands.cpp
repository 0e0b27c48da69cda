// The web interface runtime's commands: bootstrap state and runs, and the
// hand-over of the shell page's browser storage.

#include "app/command_declaration.h"
#include "web_runtime/bootstrap_state.h"
#include "web_runtime/legacy_storage.h"
#include "web_runtime/legacy_storage_payload.h"
#include "web_runtime/refresh.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::app {
namespace {

using namespace arg;
using web_runtime::WebRuntime;

Json get_bootstrap_state(std::shared_ptr<WebRuntime> runtime) {
  return web_runtime::bootstrap_state_to_json(web_runtime::get_bootstrap_state(*runtime));
}

// Starts the background refresh, owned by the host, and answers at once.
template <void (*Start)(telemetry::Telemetry&, std::shared_ptr<shell::ShellHandle>, std::shared_ptr<WebRuntime>,
                        core::BackgroundWork&)>
void start_run(std::shared_ptr<WebRuntime> runtime, std::shared_ptr<HostContext> host) {
  Start(host->telemetry, host->shell, std::move(runtime), host->work);
}

Json stage_legacy_storage(web_runtime::LegacyStoragePayload payload, std::shared_ptr<WebRuntime> runtime) {
  return web_runtime::stage_legacy_storage_result_to_json(
      web_runtime::stage_legacy_storage(*runtime, std::move(payload)));
}

Json take_legacy_storage(std::shared_ptr<WebRuntime> runtime) {
  auto staged = web_runtime::take_legacy_storage(*runtime);
  return staged ? web_runtime::legacy_storage_payload_to_json(*staged) : Json(nullptr);
}

// The runtime records this operation itself.
auto complete_legacy_storage_migration(telemetry::Telemetry& telemetry, std::shared_ptr<WebRuntime> runtime,
                                       std::string_view operation, std::optional<core::LogContext> context) {
  return web_runtime::complete_legacy_storage_migration(telemetry, *runtime, operation, std::move(context));
}

}  // namespace

std::vector<Command> web_runtime_commands() {
  const auto runtime = state<WebRuntime>("runtime");
  const auto host = state<HostContext>("host");
  return {
      command("complete_legacy_storage_migration", Kind::sync,
              params(runtime, command_name(), context(), host_telemetry()), complete_legacy_storage_migration),
      command("get_bootstrap_state", Kind::sync, params(runtime), get_bootstrap_state),
      command("retry_bootstrap", Kind::sync, params(runtime, host), start_run<web_runtime::retry_bootstrap>),
      command("stage_legacy_storage", Kind::sync,
              params(required<web_runtime::decode_legacy_storage_payload>("payload"), runtime), stage_legacy_storage),
      command("start_bootstrap", Kind::sync, params(runtime, host), start_run<web_runtime::start_bootstrap>),
      command("take_legacy_storage", Kind::sync, params(runtime), take_legacy_storage),
  };
}

}  // namespace tarvelix::app

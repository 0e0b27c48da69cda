// The web interface runtime's commands: bootstrap state and runs, and the
// hand-over of the shell page's browser storage.

#include "app/answer.h"
#include "app/argument_types.h"
#include "app/command_table.h"
#include "app/managed_state.h"
#include "web_runtime/bootstrap_state.h"
#include "web_runtime/legacy_storage.h"
#include "web_runtime/refresh.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::app {
namespace {

using web_runtime::WebRuntime;

// Looks up the web runtime, answering the call when it is missing.
std::shared_ptr<WebRuntime> runtime_of(shell::Invocation& invocation) {
  auto runtime = managed<WebRuntime>(invocation, "runtime");
  if (!runtime) {
    answer(invocation.responder, std::unexpected(std::move(runtime.error())));
    return nullptr;
  }
  return *runtime;
}

void get_bootstrap_state(shell::Invocation invocation) {
  auto runtime = runtime_of(invocation);
  if (!runtime) return;
  answer(invocation.responder, web_runtime::bootstrap_state_to_json(web_runtime::get_bootstrap_state(*runtime)));
}

template <void (*Start)(shell::Shell&, std::shared_ptr<WebRuntime>)>
void start_run(shell::Invocation invocation) {
  auto runtime = runtime_of(invocation);
  if (!runtime) return;
  Start(*invocation.app, std::move(runtime));
  answer(invocation.responder, Json(nullptr));
}

void stage_legacy_storage(shell::Invocation invocation) {
  Arguments args(invocation);
  auto payload = args.required("payload", arg::legacy_storage_payload);
  if (!payload) return answer(invocation.responder, std::unexpected(std::move(payload.error())));
  auto runtime = runtime_of(invocation);
  if (!runtime) return;
  answer(invocation.responder, web_runtime::stage_legacy_storage_result_to_json(
                                   web_runtime::stage_legacy_storage(*runtime, std::move(*payload))));
}

void take_legacy_storage(shell::Invocation invocation) {
  auto runtime = runtime_of(invocation);
  if (!runtime) return;
  auto staged = web_runtime::take_legacy_storage(*runtime);
  answer(invocation.responder, staged ? web_runtime::legacy_storage_payload_to_json(*staged) : Json(nullptr));
}

void complete_legacy_storage_migration(shell::Invocation invocation) {
  auto runtime = runtime_of(invocation);
  if (!runtime) return;
  Arguments args(invocation);
  auto context = args.optional("logContext", arg::log_context);
  if (!context) return answer(invocation.responder, std::unexpected(std::move(context.error())));
  auto completed = web_runtime::complete_legacy_storage_migration(*runtime, std::move(*context));
  if (!completed) return answer(invocation.responder, std::unexpected(std::move(completed.error())));
  answer(invocation.responder, Json(nullptr));
}

}  // namespace

std::vector<Command> web_runtime_commands() {
  return {
      {"complete_legacy_storage_migration", Kind::Sync, complete_legacy_storage_migration},
      {"get_bootstrap_state", Kind::Sync, get_bootstrap_state},
      {"retry_bootstrap", Kind::Sync, start_run<web_runtime::retry_bootstrap>},
      {"stage_legacy_storage", Kind::Sync, stage_legacy_storage},
      {"start_bootstrap", Kind::Sync, start_run<web_runtime::start_bootstrap>},
      {"take_legacy_storage", Kind::Sync, take_legacy_storage},
  };
}

}  // namespace tarvelix::app

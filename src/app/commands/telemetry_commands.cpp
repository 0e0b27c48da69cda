// The page's telemetry commands and the machine identity.

#include "app/answer.h"
#include "app/argument_types.h"
#include "app/command_table.h"
#include "app/managed_state.h"
#include "platform/platform.h"
#include "telemetry/telemetry_commands.h"
#include "telemetry/telemetry_startup.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::app {
namespace {

void get_identity_id(shell::Invocation invocation) {
  Arguments args(invocation);
  auto diy_id = args.required("diyId", arg::borrowed_text);
  if (!diy_id) return answer(invocation.responder, std::unexpected(std::move(diy_id.error())));
  auto host = managed<platform::Platform>(invocation, "platform");
  if (!host) return answer(invocation.responder, std::unexpected(std::move(host.error())));
  answer(invocation.responder, telemetry::get_identity_id(*(*host)->registry, *diy_id));
}

void telemetry_append(shell::Invocation invocation) {
  Arguments args(invocation);
  auto events = args.required("events", arg::object_list);
  if (!events) return answer(invocation.responder, std::unexpected(std::move(events.error())));
  answer(invocation.responder, telemetry::telemetry_append(telemetry::process_telemetry(), std::move(*events)));
}

void telemetry_context(shell::Invocation invocation) {
  answer(invocation.responder, telemetry::telemetry_context(telemetry::process_telemetry()));
}

void telemetry_page_ready(shell::Invocation invocation) {
  auto runtime = managed<web_runtime::WebRuntime>(invocation, "app");
  auto host = managed<platform::Platform>(invocation, "app");
  if (!runtime || !host) return answer(invocation.responder, std::unexpected(runtime ? host.error() : runtime.error()));
  telemetry::telemetry_page_ready(telemetry::process_telemetry(),
                                  telemetry::telemetry_host(*invocation.app, (*host)->registry), (*runtime)->config);
  answer(invocation.responder, Json(nullptr));
}

void telemetry_shutdown(shell::Invocation invocation) {
  answer(invocation.responder, telemetry::telemetry_shutdown(telemetry::process_telemetry()));
}

}  // namespace

std::vector<Command> telemetry_commands() {
  return {
      {"get_identity_id", Kind::Sync, get_identity_id},
      {"telemetry_append", Kind::Async, telemetry_append},
      {"telemetry_context", Kind::Sync, telemetry_context},
      {"telemetry_page_ready", Kind::Sync, telemetry_page_ready},
      {"telemetry_shutdown", Kind::Async, telemetry_shutdown},
  };
}

}  // namespace tarvelix::app

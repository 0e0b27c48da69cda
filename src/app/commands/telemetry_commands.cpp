// The page's telemetry commands and the machine identity.

#include "telemetry/telemetry_commands.h"
#include "app/command_declaration.h"
#include "app/telemetry_host.h"
#include "platform/platform.h"
#include "telemetry/telemetry_startup.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::app {
namespace {

using namespace arg;
using platform::Platform;
using web_runtime::WebRuntime;

using telemetry::Telemetry;

// Adapts the command's arguments to the telemetry library's own function of the same name. The
// telemetry comes first here although the entry below lists host_telemetry() last. Both shared
// pointers are dereferenced without a test, so they must not be null; held by value, they keep
// their objects alive during the call.
void telemetry_page_ready(Telemetry& telemetry, std::shared_ptr<WebRuntime> runtime, std::shared_ptr<Platform> host,
                          shell::Shell& app) {
  telemetry::telemetry_page_ready(telemetry, telemetry_host(app, host->registry), runtime->config);
}

}  // namespace

// Appending events and shutting down are asynchronous, each in its own named lane; the other three
// entries are synchronous and name no lane.
std::vector<Command> telemetry_commands() {
  return {
      command("get_identity_id", Kind::sync, params(required<borrowed_text>("diyId"), facility<&Platform::registry>()),
              telemetry::get_identity_id),
      command("telemetry_append", Kind::async, in_lane(core::Lane::log_store),
              params(required<object_list>("events"), host_telemetry(), host_runtime()), telemetry::telemetry_append),
      command("telemetry_context", Kind::sync, params(host_telemetry()),
              [](Telemetry& telemetry) { return telemetry::telemetry_context(telemetry); }),
      command("telemetry_page_ready", Kind::sync,
              params(state<WebRuntime>("app"), state<Platform>("app"), application(), host_telemetry()),
              telemetry_page_ready),
      // On a lane no other command shares: its own time limits hold however
      // full the others are.
      command("telemetry_shutdown", Kind::async, in_lane(core::Lane::shutdown),
              params(host_telemetry(), host_runtime()),
              [](Telemetry& telemetry, core::TaskRuntime& runtime) {
                // The result is passed on as the command's own, so the page is answered with what
                // the shutdown returns.
                return telemetry::telemetry_shutdown(telemetry, runtime);
              }),
  };
}

}  // namespace tarvelix::app

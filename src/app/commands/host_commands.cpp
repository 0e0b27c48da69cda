// Commands about the host process itself.

#include "app/answer.h"
#include "app/argument_types.h"
#include "app/command_table.h"
#include "app/managed_state.h"
#include "app/launch/launch_state.h"
#include "core/utf8.h"
#include "platform/platform.h"
#include "telemetry/shutdown.h"

namespace tarvelix::app {
namespace {

// The variable's value, its name matched as Windows matches it (without
// regard to case); null when unset or not valid Unicode.
Json environment_value(const platform::Environment& environment, const std::string& key) {
  // A name holding NUL cannot name a variable.
  if (key.find('\0') != std::string::npos) return nullptr;
  const auto value = environment.get(key);
  if (!value || !core::is_valid_utf8(*value)) return nullptr;
  return Json(*value);
}

void get_env(shell::Invocation invocation) {
  Arguments args(invocation);
  auto key = args.required("key", arg::borrowed_text);
  if (!key) return answer(invocation.responder, std::unexpected(std::move(key.error())));
  auto host = managed<platform::Platform>(invocation, "platform");
  if (!host) return answer(invocation.responder, std::unexpected(std::move(host.error())));
  answer(invocation.responder, environment_value(*(*host)->environment, *key));
}

void is_debug_build(shell::Invocation invocation) { answer(invocation.responder, Json(false)); }

// Runs the shutdown routine to its end, then ends the event loop with 0.
void exit_app(shell::Invocation invocation) {
  telemetry::shutdown_app();
  invocation.app->exit(0);
  answer(invocation.responder, Json(nullptr));
}

void get_webview_browser_args(shell::Invocation invocation) {
  const auto& windows = invocation.app->config().windows;
  if (windows.empty() || !windows.front().additional_browser_args) {
    return answer(invocation.responder, Json(nullptr));
  }
  answer(invocation.responder, Json(*windows.front().additional_browser_args));
}

void take_client_launch_command(shell::Invocation invocation) {
  auto state = managed<LaunchState>(invocation, "state");
  if (!state) return answer(invocation.responder, std::unexpected(std::move(state.error())));
  answer(invocation.responder, app::take_client_launch(**state));
}

}  // namespace

std::vector<Command> system_commands() {
  return {
      {"exit_app", Kind::Sync, exit_app},
      {"get_env", Kind::Sync, get_env},
      {"get_webview_browser_args", Kind::Sync, get_webview_browser_args},
      {"is_debug_build", Kind::Sync, is_debug_build},
      {"take_client_launch", Kind::Sync, take_client_launch_command},
  };
}

}  // namespace tarvelix::app

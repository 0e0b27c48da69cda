// Commands about the host process itself.

#include "app/command_declaration.h"
#include "app/launch/launch_state.h"
#include "core/utf8.h"
#include "platform/platform.h"
#include "telemetry/shutdown.h"

namespace tarvelix::app {
namespace {

using namespace arg;

// The variable's value, its name matched as Windows matches it (without
// regard to case); null when unset or not valid Unicode.
Json environment_value(const platform::Environment& environment, const std::string& key) {
  // A name holding NUL cannot name a variable.
  if (key.find('\0') != std::string::npos) return nullptr;
  const auto value = environment.get(key);
  if (!value || !core::is_valid_utf8(*value)) return nullptr;
  return Json(*value);
}

// Runs the shutdown routine to its end, then ends the event loop with 0.
void exit_app(shell::Shell& app) {
  telemetry::shutdown_app(telemetry_of(&app));
  app.exit(0);
}

Json get_webview_browser_args(shell::Shell& app) {
  const auto& windows = app.config().windows;
  if (windows.empty() || !windows.front().additional_browser_args) return nullptr;
  return Json(*windows.front().additional_browser_args);
}

}  // namespace

std::vector<Command> system_commands() {
  return {
      // Sync: it runs at once on the shell's thread, behind no lane.
      command("exit_app", Kind::sync, params(application()), exit_app),
      command("get_env", Kind::sync,
              params(required<borrowed_text>("key"), facility<&platform::Platform::environment>()), environment_value),
      command("get_webview_browser_args", Kind::sync, params(application()), get_webview_browser_args),
      command("is_debug_build", Kind::sync, params(), [] { return Json(false); }),
      command("take_client_launch", Kind::sync, params(state<LaunchState>("state")),
              [](std::shared_ptr<LaunchState> state) { return take_client_launch(*state); }),
  };
}

}  // namespace tarvelix::app

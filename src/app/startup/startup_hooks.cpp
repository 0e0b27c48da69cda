#include "app/startup/startup_hooks.h"

#include "app/host_context.h"
#include "app/launch/deep_link_url.h"
#include "app/launch/launch_arguments.h"
#include "platform/platform.h"
#include "telemetry/records.h"
#include "telemetry/shutdown.h"
#include "usb/device_listener.h"
#include "usb/ung_state.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::app {
namespace {

core::Json describe_windows(const shell::AppConfig& config) {
  core::Json windows = core::Json::array();
  for (const auto& window : config.windows) {
    core::Json entry = core::Json::object();
    entry["label"] = window.label;
    entry["transparent"] = window.transparent;
    entry["backgroundColor"] = window.background_color ? core::Json(*window.background_color) : core::Json(nullptr);
    windows.push_back(std::move(entry));
  }
  return windows;
}

shell::Plugin keep_awake_plugin() { return {"keep-awake", nullptr, {}, {}}; }

}  // namespace

std::expected<void, std::string> setup_app(shell::Shell& app, const std::vector<std::string>& own_arguments) {
  telemetry::mark_startup_phase(telemetry_of(&app), "startup.native.setup.started", core::Json::object());
  app.add_plugin(keep_awake_plugin());
  if (auto runtime = app.state<web_runtime::WebRuntime>()) {
    if (auto paths = web_runtime::init_cache_paths(app, *runtime); !paths) return std::unexpected(paths.error());
  }
  auto host_platform = app.state<platform::Platform>();
  if (!host_platform) return std::unexpected(std::string("the platform is not managed"));
  app.manage(usb::make_ung_state(*host_platform));
  usb::start_usb_device_listener(app, host_platform->device_events);
  handle_launch_arguments(app, own_arguments, /*first_start=*/true);

  core::Json fields = core::Json::object();
  auto version = app.webview_version();
  fields["webviewVersion"] = version ? core::Json(*version) : core::Json(nullptr);
  fields["windows"] = describe_windows(app.config());
  telemetry::mark_startup_phase(telemetry_of(&app), "startup.native.setup.finished", std::move(fields));
  return {};
}

void log_page_load(shell::Shell& app, const std::string& window, const shell::PageLoad& load) {
  core::Json fields = core::Json::object();
  fields["label"] = window;
  fields["phase"] = load.phase == shell::PageLoadPhase::started ? "Started" : "Finished";
  auto url = parse_absolute_url(load.url);
  fields["scheme"] = url ? url->scheme : "";
  fields["host"] = url && url->host && !url->host->empty() ? core::Json(*url->host) : core::Json(nullptr);
  fields["path"] = url ? url->path : "";
  telemetry::mark_startup_phase(telemetry_of(&app), "startup.webview.page.load", std::move(fields));
}

void RunEventHandler::operator()(shell::Shell& app, const shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::ready:
      telemetry::mark_startup_phase(telemetry_of(&app), "startup.native.event_loop.ready", core::Json::object());
      break;
    case shell::RunEventKind::idle:
      if (first_idle_logged_) break;
      first_idle_logged_ = true;
      telemetry::mark_startup_phase(telemetry_of(&app), "startup.native.event_loop.first_idle", core::Json::object());
      break;
    case shell::RunEventKind::exit_requested:
      // Background work ends first, so that its last records are flushed.
      stop_host_on_exit(app, event);
      telemetry::shutdown_app(telemetry_of(&app));
      break;
    case shell::RunEventKind::exit: break;
  }
}

}  // namespace tarvelix::app

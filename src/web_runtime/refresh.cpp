#include "web_runtime/refresh.h"

#include "telemetry/records.h"
#include "web_runtime/cache_slots.h"
#include "web_runtime/package_download.h"
#include "web_runtime/scheme_serving.h"
#include "web_runtime/version_check.h"

namespace tarvelix::web_runtime {
namespace {

using logstore::RecordJson;

constexpr const char* kModule = "app::web_runtime";
constexpr const char* kMainWindow = "main";

void record_failure(telemetry::Telemetry& telemetry, std::string_view level, std::string_view event,
                    std::string_view prefix, const std::string& error) {
  telemetry::emit_log_record(telemetry, level, kModule, event, std::string(prefix) + error, RecordJson::object());
}

RecordJson duration_since(const WebRuntime& runtime, platform::SteadyTime start) {
  return {{"duration_ms", telemetry::elapsed_ms(start, runtime.clock->steady_now())}};
}

RecordJson outcome_fields(const WebRuntime& runtime, platform::SteadyTime start,
                          const std::expected<void, std::string>& outcome) {
  RecordJson fields = duration_since(runtime, start);
  fields["success"] = outcome.has_value();
  fields["error"] = outcome ? RecordJson(nullptr) : RecordJson(outcome.error());
  return fields;
}

bool active_slot_has_version(WebRuntime& runtime, const std::filesystem::path& root, const std::string& published) {
  const auto cached = read_slot_version(root / kActiveSlot);
  return cached && has_valid_active_cache(runtime) && *cached == published;
}

}  // namespace

void navigate_to_cache(telemetry::Telemetry& telemetry, const shell::ShellHandle& app, WebRuntime& runtime) {
  if (!has_valid_active_cache(runtime)) {
    set_bootstrap_state(runtime, app, "error");
    return;
  }
  telemetry::mark_startup_phase(telemetry, "startup.runtime.navigate.started", RecordJson::object());
  std::expected<void, std::string> navigated;
  const bool shell_lives = app.with([&](shell::Shell& shell) {
    navigated = shell.has_window(kMainWindow) ? shell.navigate(kMainWindow, cache_start_url(runtime.scheme))
                                              : std::unexpected(std::string("main window not found"));
  });
  if (navigated || !shell_lives) return;
  record_failure(telemetry, "error", "native.web_runtime.web.runtime.cache.navigation.failed",
                 "[WEB_RUNTIME] cache navigation failed: ", navigated.error());
  set_bootstrap_state(runtime, app, "error");
}

void refresh_web_runtime(telemetry::Telemetry& telemetry, const shell::ShellHandle& app, WebRuntime& runtime,
                         const std::stop_token& stop) {
  const auto run_start = runtime.clock->steady_now();
  telemetry::mark_startup_phase(telemetry, "startup.runtime.started", RecordJson::object());
  set_bootstrap_state(runtime, app, "checking");

  auto root = cache_root(runtime);
  if (!root) {
    record_failure(telemetry, "error", "native.web_runtime.web.runtime.cache.root.failed",
                   "[WEB_RUNTIME] cache root failed: ", root.error());
    set_bootstrap_state(runtime, app, "error");
    return;
  }
  if (auto recovered = recover_cache_slots(*root); !recovered) {
    record_failure(telemetry, "warn", "native.web_runtime.web.runtime.cache.recovery.failed",
                   "[WEB_RUNTIME] cache recovery failed: ", recovered.error());
  }
  RecordJson checked = duration_since(runtime, run_start);
  checked["hasCache"] = has_valid_active_cache(runtime);
  telemetry::mark_startup_phase(telemetry, "startup.runtime.cache.checked", std::move(checked));

  const auto check_start = runtime.clock->steady_now();
  telemetry::mark_startup_phase(telemetry, "startup.runtime.web.check.started", RecordJson::object());
  auto published = check_web_version(runtime.config.baseApiUrl, runtime.fetch, stop);
  const std::expected<void, std::string> check_outcome =
      published ? std::expected<void, std::string>() : std::unexpected(published.error());
  telemetry::mark_startup_phase(telemetry, "startup.runtime.web.check.finished",
                                outcome_fields(runtime, check_start, check_outcome));
  if (!published) {
    record_failure(telemetry, "warn", "native.web_runtime.web.runtime.web.check.failed",
                   "[WEB_RUNTIME] web check failed: ", published.error());
    if (!stop.stop_requested()) navigate_to_cache(telemetry, app, runtime);
    return;
  }
  if (active_slot_has_version(runtime, *root, published->version)) {
    navigate_to_cache(telemetry, app, runtime);
    return;
  }

  const auto package_start = runtime.clock->steady_now();
  telemetry::mark_startup_phase(telemetry, "startup.runtime.package.started", {{"version", published->version}});
  auto updated = download_web_package(telemetry, app, runtime, *published, stop);
  telemetry::mark_startup_phase(telemetry, "startup.runtime.package.finished",
                                outcome_fields(runtime, package_start, updated));
  if (!updated) {
    record_failure(telemetry, "warn", "native.web_runtime.web.runtime.web.update.failed",
                   "[WEB_RUNTIME] web update failed: ", updated.error());
  }
  if (!stop.stop_requested()) navigate_to_cache(telemetry, app, runtime);
}

void spawn_refresh_web_runtime(telemetry::Telemetry& telemetry, std::shared_ptr<shell::ShellHandle> app,
                               std::shared_ptr<WebRuntime> runtime, core::BackgroundWork& work) {
  bool idle = false;
  if (!runtime->running.compare_exchange_strong(idle, true)) return;
  auto run = [&telemetry, app, runtime](std::stop_token stop) {
    // Cleared however the run ends, so that Retry can start the next one.
    struct ClearRunning {
      WebRuntime& runtime;
      ~ClearRunning() { runtime.running.store(false); }
    } clear{*runtime};
    refresh_web_runtime(telemetry, *app, *runtime, stop);
  };
  if (!work.spawn(std::move(run))) runtime->running.store(false);
}

void start_bootstrap(telemetry::Telemetry& telemetry, std::shared_ptr<shell::ShellHandle> app,
                     std::shared_ptr<WebRuntime> runtime, core::BackgroundWork& work) {
  spawn_refresh_web_runtime(telemetry, std::move(app), std::move(runtime), work);
}

void retry_bootstrap(telemetry::Telemetry& telemetry, std::shared_ptr<shell::ShellHandle> app,
                     std::shared_ptr<WebRuntime> runtime, core::BackgroundWork& work) {
  spawn_refresh_web_runtime(telemetry, std::move(app), std::move(runtime), work);
}

}  // namespace tarvelix::web_runtime

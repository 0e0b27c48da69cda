#include "app/telemetry_host.h"

#include "telemetry/os_version.h"

namespace tarvelix::app {

telemetry::TelemetryHost telemetry_host(shell::Shell& app, std::shared_ptr<const platform::Registry> registry) {
  telemetry::TelemetryHost host;
  host.app_local_data = [handle = app.handle()]() -> std::expected<std::filesystem::path, std::string> {
    std::expected<std::filesystem::path, std::string> folder = std::unexpected(std::string("the shell is gone"));
    handle->with([&](shell::Shell& shell) { folder = shell.resolve_path(shell::BaseDirectory::app_local_data); });
    return folder;
  };
  host.shell_version = app.config().version;
  host.os_version = registry ? telemetry::current_os_version(*registry) : telemetry::linux_os_version();
  host.registry = std::move(registry);
  return host;
}

}  // namespace tarvelix::app

/*
 * Builds the manager's path and starts it through the platform's process interface. A refused
 * folder and a failed start both pass through start_failure, so callers see one error shape with
 * the system's text and a structured cause.
 */
#include "vpn_client/manager_process.h"

#include "platform/platform.h"
#include "platform/windows/windows_error_text.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::vpn_client {
namespace {

softether::CommandError start_failure(const std::string& path, platform::WindowsError error) {
  const std::string text = platform::os_error_text(error.code);
  core::Json cause = core::Json::object();
  cause["code"] = error.code;
  cause["message"] = text;
  cause["program"] = path;
  cause["source"] = "win32";
  return softether::command_error_with_cause(
      softether::command_error_from_string(-1, "process", "failed to start " + path + ": " + text), std::move(cause));
}

}  // namespace

std::string vpncmgr_path(std::string_view plugin_dir) {
  std::string path(plugin_dir);
  if (!path.empty() && !path.ends_with('\\') && !path.ends_with('/')) path += '\\';
  return path + "vpncmgr.exe";
}

std::expected<std::unique_ptr<platform::StartedProcess>, softether::CommandError> spawn_vpncmgr(
    platform::Platform& platform, std::string_view plugin_dir) {
  const std::string path = vpncmgr_path(plugin_dir);
  // Tested before the start, since a relative path would be resolved by the system.
  if (!platform::is_absolute_windows_path(plugin_dir)) {
    return std::unexpected(start_failure(path, platform::windows_errors::invalid_parameter));
  }
  auto started = platform.processes->start(path);
  if (!started) return std::unexpected(start_failure(path, started.error()));
  return std::move(*started);
}

std::expected<void, softether::CommandError> launch_vpncmgr_detached(platform::Platform& platform,
                                                                     std::string_view plugin_dir) {
  // The StartedProcess is released on return; success means that the program was started, not that
  // it is ready.
  auto started = spawn_vpncmgr(platform, plugin_dir);
  if (!started) return std::unexpected(std::move(started.error()));
  return {};
}

}  // namespace tarvelix::vpn_client

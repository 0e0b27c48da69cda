#include "native_system/service_status.h"

#include <array>
#include <utility>

#include "native_system/windows_failure.h"

namespace tarvelix::native_system {
namespace {

// "\r\n", eight spaces, the label padded to 19 characters and ": ".
std::string label(std::string_view name) {
  constexpr std::size_t width = 19;
  std::string line = "\r\n        ";
  line += name;
  line.append(width - name.size(), ' ');
  return line + ": ";
}

}  // namespace

OrFailure<std::unique_ptr<platform::ServiceManagerConnection>> open_service_manager(
    platform::ServiceManager& manager, platform::ServiceAccessMask access) {
  auto connection = manager.connect(access);
  if (!connection) return std::unexpected(service_call_failure("failed to open service manager", connection.error()));
  return std::move(*connection);
}

OrFailure<std::unique_ptr<platform::Service>> open_native_service(platform::ServiceManager& manager,
                                                                  std::string_view name,
                                                                  platform::ServiceAccessMask access) {
  auto connection = open_service_manager(manager, platform::manager_access::connect);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto service = (*connection)->open_service(name, access);
  if (!service) {
    return std::unexpected(service_call_failure("failed to open service " + std::string(name), service.error()));
  }
  return std::move(*service);
}

OrFailure<platform::ServiceStatus> query_service_status(platform::ServiceManager& manager, std::string_view name) {
  auto service = open_native_service(manager, name, platform::service_access::query_status);
  if (!service) return std::unexpected(std::move(service.error()));
  const auto status = (*service)->query_status();
  if (!status)
    return std::unexpected(service_call_failure("failed to query service " + std::string(name), status.error()));
  return *status;
}

std::string_view service_state_name(std::uint32_t state) {
  static constexpr std::array<std::string_view, 7> names{"STOPPED",          "START_PENDING", "STOP_PENDING", "RUNNING",
                                                         "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
  return state >= 1 && state <= names.size() ? names[state - 1] : "UNKNOWN";
}

std::string service_status_text(std::string_view name, const platform::ServiceStatus& status) {
  return "SERVICE_NAME: " + std::string(name) + label("STATE") + std::to_string(status.current_state) + "  " +
         std::string(service_state_name(status.current_state)) + label("PID") + std::to_string(status.process_id) +
         "\r\n";
}

std::string service_config_text(std::string_view name, const platform::ServiceConfig& config) {
  return "[SC] QueryServiceConfig SUCCESS\r\nSERVICE_NAME: " + std::string(name) + label("TYPE") +
         std::to_string(config.service_type) + label("START_TYPE") + std::to_string(config.start_type) +
         label("ERROR_CONTROL") + std::to_string(config.error_control) + label("BINARY_PATH_NAME") +
         config.binary_path + label("LOAD_ORDER_GROUP") + config.load_order_group + label("TAG") +
         std::to_string(config.tag) + label("DISPLAY_NAME") + config.display_name + "\r\n";
}

NativeCommandOutput service_call_failure(std::string_view context, platform::WindowsError error) {
  return windows_failure_output(context, platform::ComError::from_win32(error));
}

}  // namespace tarvelix::native_system

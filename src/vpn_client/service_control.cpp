/*
 * Queries, starts and stops a Windows service by name, with a fresh manager connection and service
 * handle for each operation. The functions go through open_service, asking only for the rights
 * they name, and turn a system error into a CommandError at the step where it happened. A stop
 * first queries the state and goes on only when the service is running. No handle is kept between
 * calls, so the state may change from one call to the next.
 */
#include "vpn_client/service_control.h"

#include <string>

#include "platform/windows/windows_error_text.h"
#include "vpn_client/records.h"

namespace tarvelix::vpn_client {
namespace {

using softether::CommandError;

// The step that failed comes first and the system's text after it; a Win32 code of 5, for example,
// appears as 0x80070005.
CommandError service_error(std::string_view what, platform::WindowsError error) {
  return softether::command_error_from_string(-1, "service",
                                              std::string(what) + ": " + platform::win32_hresult_text(error.code));
}

// Only for the record's wording. Callers that decide on the state must use the number, since a
// stopped and a paused service both read "other" here.
std::string_view state_word(std::uint32_t state) {
  switch (state) {
    case platform::service_states::start_pending: return "start_pending";
    case platform::service_states::running: return "running";
    default: return "other";
  }
}

}  // namespace

// The connection lives only as long as this call, while the service handle passes to the caller
// and closes with its unique_ptr. An open service handle stays usable after the manager handle it
// came from is closed.
std::expected<std::unique_ptr<platform::Service>, CommandError> open_service(platform::ServiceManager& manager,
                                                                             std::string_view name,
                                                                             platform::ServiceAccessMask access) {
  auto connection = manager.connect(platform::manager_access::connect);
  if (!connection) return std::unexpected(service_error("failed to open service manager", connection.error()));
  auto service = (*connection)->open_service(name, access);
  if (!service) return std::unexpected(service_error("failed to open service " + std::string(name), service.error()));
  return std::move(*service);
}

std::expected<std::uint32_t, CommandError> query_service_state(telemetry::Telemetry& telemetry,
                                                               platform::ServiceManager& manager,
                                                               std::string_view name) {
  auto service = open_service(manager, name, platform::service_access::query_status);
  if (!service) return std::unexpected(std::move(service.error()));
  auto status = (*service)->query_status();
  if (!status) return std::unexpected(service_error("failed to query service " + std::string(name), status.error()));
  // Written on each successful query, so a stop request leaves a state record even when there is
  // nothing to stop.
  ov_client_record(
      telemetry, "info", "native.ov_client_cmd.ov.client.service.state",
      "[OV_CLIENT] service " + std::string(name) + " state=" + std::string(state_word(status->current_state)));
  return status->current_state;
}

std::expected<void, CommandError> start_service(telemetry::Telemetry& telemetry, platform::ServiceManager& manager,
                                                std::string_view name) {
  auto service = open_service(manager, name, platform::service_access::start | platform::service_access::query_status);
  if (!service) return std::unexpected(std::move(service.error()));
  if (auto started = (*service)->start(); !started) {
    return std::unexpected(service_error("failed to start service " + std::string(name), started.error()));
  }
  // Says that the system accepted the start, not that the service has reached the running state; a
  // caller that needs it running has to wait separately.
  ov_client_record(telemetry, "info", "native.ov_client_cmd.ov.client.started.service",
                   "[OV_CLIENT] started service " + std::string(name));
  return {};
}

std::expected<void, CommandError> stop_service_if_running(telemetry::Telemetry& telemetry,
                                                          platform::ServiceManager& manager, std::string_view name) {
  auto state = query_service_state(telemetry, manager, name);
  if (!state) return std::unexpected(std::move(state.error()));
  // Success without a stop: a service in state 2, start pending, returns here and may be running a
  // moment later.
  if (*state != platform::service_states::running) return {};
  // The handle used for the query carried no stop right and is already closed, so a second one is
  // opened. If the state has changed in between, the result of the stop itself decides.
  auto service = open_service(manager, name, platform::service_access::stop | platform::service_access::query_status);
  if (!service) return std::unexpected(std::move(service.error()));
  if (auto stopped = (*service)->stop(); !stopped) {
    return std::unexpected(service_error("failed to stop service " + std::string(name), stopped.error()));
  }
  ov_client_record(telemetry, "info", "native.ov_client_cmd.ov.client.stopped.service",
                   "[OV_CLIENT] stopped service " + std::string(name));
  return {};
}

}  // namespace tarvelix::vpn_client

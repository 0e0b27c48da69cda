#pragma once
// The VPN client's Windows service through the platform's service manager:
// its state (recorded with the words "start_pending", "running" or
// "other"), a start and a stop of a running service, neither waiting for the
// state to follow. Failures are CommandErrors of code -1 and source
// "service", with the system's error text: "<message> (0x8007XXXX)".

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "platform/service_manager.h"
#include "softether/command_error.h"
#include "telemetry/telemetry.h"

namespace tarvelix::vpn_client {

// The service opened with `access`; the manager connection is closed again.
std::expected<std::unique_ptr<platform::Service>, softether::CommandError> open_service(
    platform::ServiceManager& manager, std::string_view name, platform::ServiceAccessMask access);

// The service manager's state number (4 running, 2 start pending, ...).
std::expected<std::uint32_t, softether::CommandError> query_service_state(telemetry::Telemetry& telemetry,
                                                                          platform::ServiceManager& manager,
                                                                          std::string_view name);

// A service that runs already is refused by the system like any failure.
std::expected<void, softether::CommandError> start_service(telemetry::Telemetry& telemetry,
                                                           platform::ServiceManager& manager, std::string_view name);

// Only a running service is sent the stop; any other state is left as it is.
std::expected<void, softether::CommandError> stop_service_if_running(telemetry::Telemetry& telemetry,
                                                                     platform::ServiceManager& manager,
                                                                     std::string_view name);

}  // namespace tarvelix::vpn_client

#pragma once
// The VPN client commands of the service, manager and start-up side.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "softether/command_error.h"
#include "softether/config.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::vpn_client {

// Records to `telemetry` whether `plugin_dir` exists; never fails.
void ov_client_init(telemetry::Telemetry& telemetry, const std::string& plugin_dir,
                    const std::shared_ptr<platform::Platform>& platform);

// Disconnects the configured account when the client's service is up; true
// when there was nothing to do. An operation of the command lock.
std::expected<bool, softether::CommandError> ov_client_cleanup_startup(VpnClient& client,
                                                                       const softether::SoftEtherConfig& config,
                                                                       const std::string& plugin_dir,
                                                                       std::uint64_t timeout_ms,
                                                                       std::uint64_t interval_ms);

}  // namespace tarvelix::vpn_client

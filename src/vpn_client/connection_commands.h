#pragma once
// The connection commands of the configured account whose work is more than
// one client call, as operations of the command lock.

#include <cstdint>
#include <expected>

#include "core/json.h"
#include "softether/command_error.h"
#include "softether/config.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::vpn_client {

// The page form of AccountStatus, or null without an active connection.
std::expected<core::Json, softether::CommandError> ov_client_account_status(VpnClient& client,
                                                                            const softether::SoftEtherConfig& config);
std::expected<bool, softether::CommandError> ov_client_ensure_disconnected(VpnClient& client,
                                                                           const softether::SoftEtherConfig& config,
                                                                           std::uint64_t timeout_ms,
                                                                           std::uint64_t interval_ms);

}  // namespace tarvelix::vpn_client

#pragma once
// The configured virtual NIC: listing, lookup and readiness. Each client
// call opens its own connection; nothing is cached between calls.

#include <expected>
#include <optional>
#include <vector>

#include "softether/client_rpc.h"
#include "softether/config.h"
#include "vpn_client/nic_info.h"

namespace tarvelix::vpn_client {

using softether::ClientRpcEnvironment;
using softether::CommandError;
using softether::SoftEtherConfig;

// Every NIC of the client, in the client's order.
std::expected<std::vector<NicInfo>, CommandError> list_nics(const ClientRpcEnvironment& env);

// The first NIC named exactly `nicName` (case and blanks count); none when
// the client has no such NIC.
std::expected<std::optional<NicInfo>, CommandError> find_nic(const ClientRpcEnvironment& env,
                                                             const SoftEtherConfig& config);

// Creates the NIC when it is missing, enables it when it is disabled, then
// reports what a fresh listing shows (none, or "Disabled", without error).
std::expected<std::optional<NicInfo>, CommandError> ensure_nic_ready(const ClientRpcEnvironment& env,
                                                                     const SoftEtherConfig& config);

}  // namespace tarvelix::vpn_client

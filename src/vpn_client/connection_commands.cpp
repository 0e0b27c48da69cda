/*
 * Adapts the account functions of connection_state to a VpnClient: both commands take the RPC
 * environment from the client, pass on what the configuration says about the account and hand
 * errors back unchanged.
 */
#include "vpn_client/connection_commands.h"

#include "vpn_client/connection_state.h"

namespace tarvelix::vpn_client {

using softether::SoftEtherConfig;

std::expected<core::Json, softether::CommandError> ov_client_account_status(VpnClient& client,
                                                                            const SoftEtherConfig& config) {
  auto status = account_status(client.rpc_environment(), config);
  if (!status) return std::unexpected(std::move(status.error()));
  // The outer layer was checked above; an empty inner optional is a normal answer and becomes JSON
  // null, so the caller can tell it from a failure.
  return *status ? core::Json(**status) : core::Json(nullptr);
}

std::expected<bool, softether::CommandError> ov_client_ensure_disconnected(VpnClient& client,
                                                                           const SoftEtherConfig& config,
                                                                           std::uint64_t timeout_ms,
                                                                           std::uint64_t interval_ms) {
  return ensure_account_disconnected(client.telemetry(), client.rpc_environment(), config.account_name, timeout_ms,
                                     interval_ms);
}

}  // namespace tarvelix::vpn_client

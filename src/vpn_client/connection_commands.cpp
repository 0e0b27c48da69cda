#include "vpn_client/connection_commands.h"

#include "softether/account_rpc.h"
#include "vpn_client/command_frame.h"
#include "vpn_client/connection_state.h"

namespace tarvelix::vpn_client {

using softether::SoftEtherConfig;

std::expected<core::Json, std::string> ov_client_account_status(std::string_view command, SoftEtherConfig config,
                                                                const std::shared_ptr<VpnClient>& client) {
  auto status =
      run_ov_client_command(*client, command, std::move(config), [](VpnClient& client, const SoftEtherConfig& config) {
        return account_status(client.rpc_environment(), config);
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return *status ? core::Json(**status) : core::Json(nullptr);
}

std::expected<void, std::string> ov_client_connect_account(std::string_view command, SoftEtherConfig config,
                                                           const std::shared_ptr<VpnClient>& client) {
  return run_ov_client_command(*client, command, std::move(config),
                               [](VpnClient& client, const SoftEtherConfig& config) {
                                 return softether::rpc_connect_account(client.rpc_environment(), config.account_name);
                               });
}

std::expected<void, std::string> ov_client_disconnect_account(std::string_view command, SoftEtherConfig config,
                                                              const std::shared_ptr<VpnClient>& client) {
  return run_ov_client_command(
      *client, command, std::move(config), [](VpnClient& client, const SoftEtherConfig& config) {
        return softether::rpc_disconnect_account(client.rpc_environment(), config.account_name);
      });
}

std::expected<bool, std::string> ov_client_ensure_disconnected(std::string_view command, SoftEtherConfig config,
                                                               std::uint64_t timeout_ms, std::uint64_t interval_ms,
                                                               const std::shared_ptr<VpnClient>& client) {
  return run_ov_client_command(*client, command, std::move(config),
                               [timeout_ms, interval_ms](VpnClient& client, const SoftEtherConfig& config) {
                                 return ensure_account_disconnected(client.telemetry(), client.rpc_environment(),
                                                                    config.account_name, timeout_ms, interval_ms);
                               });
}

}  // namespace tarvelix::vpn_client

#include "vpn_client/account_commands.h"

#include "platform/platform.h"
#include "softether/account_rpc.h"
#include "telemetry/query_observations.h"
#include "telemetry/records.h"  // elapsed_ms
#include "vpn_client/account_operations.h"
#include "vpn_client/command_frame.h"
#include "vpn_client/records.h"

namespace tarvelix::vpn_client {

using softether::SoftEtherConfig;

std::expected<bool, std::string> ov_client_exist_account(std::string_view command, SoftEtherConfig config,
                                                         const std::shared_ptr<VpnClient>& client) {
  auto exists =
      run_ov_client_command(*client, command, std::move(config), [](VpnClient& client, const SoftEtherConfig& config) {
        return account_exists(client.rpc_environment(), config);
      });
  if (exists) {
    telemetry::observe_query(client->telemetry(), "native.ov_client_cmd.ov.client.exist.account.ms",
                             {{"available", *exists}});
  }
  return exists;
}

std::expected<void, std::string> ov_client_create_default_account(std::string_view command, SoftEtherConfig config,
                                                                  const std::shared_ptr<VpnClient>& client) {
  return run_ov_client_command(*client, command, std::move(config),
                               [](VpnClient& client, const SoftEtherConfig& config) {
                                 return ensure_default_account(client.rpc_environment(), config);
                               });
}

std::expected<void, std::string> ov_client_create_account(std::string_view command, SoftEtherConfig config,
                                                          std::string server, std::string hub, std::string username,
                                                          std::string password,
                                                          const std::shared_ptr<VpnClient>& client) {
  auto& clock = *client->platform().clock;
  const auto start = clock.steady_now();
  ov_client_record(client->telemetry(), "info", "native.ov_client_cmd.ov.client.create.account.start.server.hub.user",
                   "[OV_CLIENT] create_account start server=" + server + " hub=" + hub + " user=" + username);
  auto created = run_ov_client_command(
      *client, command, std::move(config),
      [target = AccountTarget{std::move(server), std::move(hub), std::move(username), std::move(password)}](
          VpnClient& client, const SoftEtherConfig& config) {
        return create_or_update_account(client.rpc_environment(), config, target);
      });
  if (!created) return created;
  ov_client_record(
      client->telemetry(), "info", "native.ov_client_cmd.ov.client.create.account.done.ms",
      "[OV_CLIENT] create_account done " + std::to_string(telemetry::elapsed_ms(start, clock.steady_now())) + "ms");
  return {};
}

std::expected<void, std::string> ov_client_delete_account(std::string_view command, SoftEtherConfig config,
                                                          const std::shared_ptr<VpnClient>& client) {
  return run_ov_client_command(*client, command, std::move(config),
                               [](VpnClient& client, const SoftEtherConfig& config) {
                                 return softether::rpc_delete_account(client.rpc_environment(), config.account_name);
                               });
}

}  // namespace tarvelix::vpn_client

/*
 * Puts the account operations behind commands and adds telemetry around two of them. Those two go
 * through the frame, whose run() validates the configuration, holds the command lock during the
 * lambda and turns a CommandError into text. The third is handed the client and configuration
 * directly and returns the CommandError itself.
 */
#include "vpn_client/account_commands.h"

#include "platform/platform.h"
#include "telemetry/query_observations.h"
#include "telemetry/records.h"  // elapsed_ms
#include "vpn_client/account_operations.h"
#include "vpn_client/records.h"

namespace tarvelix::vpn_client {

using softether::SoftEtherConfig;

std::expected<bool, std::string> ov_client_exist_account(CommandFrame& frame) {
  auto exists = frame.run([](VpnClient& client, const SoftEtherConfig& config) {
    return account_exists(client.rpc_environment(), config);
  });
  // Both true and false are observed; a failed lookup has no presence to report and only returns
  // its error.
  if (exists) {
    telemetry::observe_query(frame.telemetry(), "native.ov_client_cmd.ov.client.exist.account.ms",
                             {{"available", *exists}});
  }
  return exists;
}

std::expected<void, softether::CommandError> ov_client_create_default_account(VpnClient& client,
                                                                              const SoftEtherConfig& config) {
  return ensure_default_account(client.rpc_environment(), config);
}

std::expected<void, std::string> ov_client_create_account(CommandFrame& frame, std::string server, std::string hub,
                                                          std::string username, std::string password) {
  auto& clock = *frame.client().platform().clock;
  // Taken before run(), so the elapsed time includes the validation and the wait for the command
  // lock.
  const auto start = clock.steady_now();
  // Must come before the strings are moved into the target below, which would leave nothing
  // reliable to print.
  ov_client_record(frame.telemetry(), "info", "native.ov_client_cmd.ov.client.create.account.start.server.hub.user",
                   "[OV_CLIENT] create_account start server=" + server + " hub=" + hub + " user=" + username);
  auto created =
      frame.run([target = AccountTarget{std::move(server), std::move(hub), std::move(username), std::move(password)}](
                    VpnClient& client, const SoftEtherConfig& config) {
        return create_or_update_account(client.rpc_environment(), config, target);
      });
  // A failure returns here, so its start record is not followed by a done record.
  if (!created) return created;
  ov_client_record(
      frame.telemetry(), "info", "native.ov_client_cmd.ov.client.create.account.done.ms",
      "[OV_CLIENT] create_account done " + std::to_string(telemetry::elapsed_ms(start, clock.steady_now())) + "ms");
  return {};
}

}  // namespace tarvelix::vpn_client

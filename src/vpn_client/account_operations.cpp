/*
 * Sets up the configured account through a sequence of RPC steps. Both set-up functions look the
 * account up first and end in finish_account when they change anything; they differ in whether a
 * present account is left alone or rewritten. A step that fails returns its error at once, so an
 * account can exist with only part of its settings. Calling create_or_update_account again then
 * finds it present and writes all the settings anew.
 */
#include "vpn_client/account_operations.h"

#include "softether/account_rpc.h"
#include "softether/account_updaters.h"

namespace tarvelix::vpn_client {
namespace {

using Step = std::expected<void, CommandError>;

// Password (hashed with the user name the account holds now), status window
// hidden, encryption on, compression off, then the connection settings.
Step finish_account(const ClientRpcEnvironment& env, const SoftEtherConfig& config, const std::string& password) {
  const std::string& name = config.account_name;
  if (auto done = softether::rpc_set_account_password(env, name, password, false); !done) return done;
  if (auto done = softether::rpc_hide_account_status_window(env, name); !done) return done;
  if (auto done = softether::rpc_enable_account_encryption(env, name); !done) return done;
  if (auto done = softether::rpc_disable_account_compression(env, name); !done) return done;
  return softether::rpc_apply_account_detail(env, name, config.account_detail);
}

}  // namespace

std::expected<bool, CommandError> account_exists(const ClientRpcEnvironment& env, const SoftEtherConfig& config) {
  auto found = softether::rpc_find_account(env, config.account_name);
  if (!found) return std::unexpected(std::move(found.error()));
  // The lookup has three outcomes: an error was passed on above, an empty optional gives false and
  // a found account gives true.
  return found->has_value();
}

std::expected<void, CommandError> ensure_default_account(const ClientRpcEnvironment& env,
                                                         const SoftEtherConfig& config) {
  auto present = account_exists(env, config);
  if (!present) return std::unexpected(std::move(present.error()));
  if (*present) return {};
  // The account name is passed twice, the second time in the place of the user name.
  if (auto created = softether::rpc_create_account(env, config.account_name, config.default_server, config.default_hub,
                                                   config.account_name, config.nic_name);
      !created)
    return created;
  return finish_account(env, config, config.default_password);
}

std::expected<void, CommandError> create_or_update_account(const ClientRpcEnvironment& env,
                                                           const SoftEtherConfig& config, const AccountTarget& target) {
  const std::string& name = config.account_name;
  auto present = account_exists(env, config);
  if (!present) return std::unexpected(std::move(present.error()));
  // A new account gets server, hub, user name and device in one call; a present one gets the same
  // four values through three calls.
  if (!*present) {
    if (auto created =
            softether::rpc_create_account(env, name, target.server, target.hub, target.username, config.nic_name);
        !created)
      return created;
  } else {
    // The user name is written before the password, so the hash takes the new one.
    if (auto done = softether::rpc_update_account_endpoint(env, name, target.server, target.hub); !done) return done;
    if (auto done = softether::rpc_set_account_device(env, name, config.nic_name); !done) return done;
    if (auto done = softether::rpc_set_account_username(env, name, target.username); !done) return done;
  }
  // Shared by both branches, so a rewritten account ends with the same password step and fixed
  // settings as a new one.
  return finish_account(env, config, target.password);
}

}  // namespace tarvelix::vpn_client

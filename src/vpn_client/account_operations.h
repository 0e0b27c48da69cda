#pragma once
// The one client account the host works with (`accountName`): presence,
// the default account, creation or reconfiguration. Every step is a client
// call of its own; the first failure ends the sequence and nothing done
// before it is undone.

#include <expected>
#include <string>

#include "softether/client_rpc.h"
#include "softether/config.h"

namespace tarvelix::vpn_client {

using softether::ClientRpcEnvironment;
using softether::CommandError;
using softether::SoftEtherConfig;

// Missing is the client's code 36; any other failure is an error.
std::expected<bool, CommandError> account_exists(const ClientRpcEnvironment& env, const SoftEtherConfig& config);

// Creates the account from the default values when it is missing; a
// present account is left as it is.
std::expected<void, CommandError> ensure_default_account(const ClientRpcEnvironment& env,
                                                         const SoftEtherConfig& config);

struct AccountTarget {
  std::string server;
  std::string hub;
  std::string username;
  std::string password;  // in clear; reaches only the password step
};

// Creates the account, or rewrites endpoint, hub, device and user name of
// the present one, then sets the hashed password and the fixed settings.
std::expected<void, CommandError> create_or_update_account(const ClientRpcEnvironment& env,
                                                           const SoftEtherConfig& config, const AccountTarget& target);

}  // namespace tarvelix::vpn_client

#pragma once
// Changes to a few fields of an existing account: GetAccount, change,
// SetAccount, all on one connection. Every other field is written back as
// read. Not atomic against other writers of the client.

#include <expected>
#include <string>

#include "softether/client_rpc.h"
#include "softether/config.h"

namespace tarvelix::softether {

std::expected<void, CommandError> rpc_update_account_endpoint(const ClientRpcEnvironment& env,
                                                              const std::string& account_name,
                                                              const std::string& server, const std::string& hub_name);
std::expected<void, CommandError> rpc_set_account_device(const ClientRpcEnvironment& env,
                                                         const std::string& account_name,
                                                         const std::string& device_name);
std::expected<void, CommandError> rpc_apply_account_detail(const ClientRpcEnvironment& env,
                                                           const std::string& account_name,
                                                           const SoftEtherAccountDetail& detail);
std::expected<void, CommandError> rpc_hide_account_status_window(const ClientRpcEnvironment& env,
                                                                 const std::string& account_name);
// Plain: AuthType 2 with PlainPassword. Hashed: AuthType 1 with the SHA-0 of
// the password followed by the account's user name in ASCII upper case.
std::expected<void, CommandError> rpc_set_account_password(const ClientRpcEnvironment& env,
                                                           const std::string& account_name, const std::string& password,
                                                           bool plain);
std::expected<void, CommandError> rpc_set_account_username(const ClientRpcEnvironment& env,
                                                           const std::string& account_name,
                                                           const std::string& username);
std::expected<void, CommandError> rpc_enable_account_encryption(const ClientRpcEnvironment& env,
                                                                const std::string& account_name);
std::expected<void, CommandError> rpc_disable_account_compression(const ClientRpcEnvironment& env,
                                                                  const std::string& account_name);

// The hashed form of an account password.
PasswordHash hash_account_password(std::string_view password, std::string_view username);

}  // namespace tarvelix::softether

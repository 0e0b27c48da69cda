#pragma once
// Account operations of the VPN client RPC. Each opens its own connection
// and closes it before returning, except those that take a connection.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "softether/account.h"
#include "softether/client_rpc.h"

namespace tarvelix::softether {

struct SoftEtherAccountStatus {
  bool active = true;
  bool connected = false;
  std::uint64_t rx = 0;  // TotalRecvSize
  std::uint64_t tx = 0;  // TotalSendSize
  bool operator==(const SoftEtherAccountStatus&) const = default;
};

// GetAccount on the caller's connection.
std::expected<SoftEtherAccount, CommandError> rpc_get_account(platform::TcpStream& connection,
                                                              const std::string& account_name);
// SetAccount on the caller's connection, which stays open.
std::expected<void, CommandError> rpc_set_account(platform::TcpStream& connection, const SoftEtherAccount& account);

// Connects before the server text is parsed, so an unreachable client is
// reported ahead of a bad server text.
std::expected<void, CommandError> rpc_create_account(const ClientRpcEnvironment& env, const std::string& account_name,
                                                     const std::string& server, const std::string& hub_name,
                                                     const std::string& username, const std::string& device_name);
// Absent when the client reports code 36 (no such account).
std::expected<std::optional<SoftEtherAccount>, CommandError> rpc_find_account(const ClientRpcEnvironment& env,
                                                                              const std::string& account_name);
std::expected<void, CommandError> rpc_delete_account(const ClientRpcEnvironment& env, const std::string& account_name);
std::expected<void, CommandError> rpc_connect_account(const ClientRpcEnvironment& env, const std::string& account_name);
std::expected<void, CommandError> rpc_disconnect_account(const ClientRpcEnvironment& env,
                                                         const std::string& account_name);
// Absent for codes 36 and 37 and when the reply does not show the account active.
std::expected<std::optional<SoftEtherAccountStatus>, CommandError> rpc_get_account_status(
    const ClientRpcEnvironment& env, const std::string& account_name);

}  // namespace tarvelix::softether

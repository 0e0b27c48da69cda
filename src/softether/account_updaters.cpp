#include "softether/account_updaters.h"

#include <functional>

#include "softether/account_rpc.h"
#include "softether/endpoint.h"
#include "softether/rpc_session.h"

namespace tarvelix::softether {
namespace {

using Change = std::function<void(SoftEtherAccount&)>;

std::expected<void, CommandError> read_change_write(platform::TcpStream& connection, const std::string& account_name,
                                                    const Change& change) {
  auto account = rpc_get_account(connection, account_name);
  if (!account) return std::unexpected(std::move(account.error()));
  change(*account);
  return rpc_set_account(connection, *account);
}

std::expected<void, CommandError> update_account(const ClientRpcEnvironment& env, const std::string& account_name,
                                                 const Change& change) {
  return with_client_rpc(
      env, [&](platform::TcpStream& connection) { return read_change_write(connection, account_name, change); });
}

}  // namespace

PasswordHash hash_account_password(std::string_view password, std::string_view username) {
  std::string input(password);
  for (char c : username) input.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  return sha0_digest({reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
}

std::expected<void, CommandError> rpc_update_account_endpoint(const ClientRpcEnvironment& env,
                                                              const std::string& account_name,
                                                              const std::string& server, const std::string& hub_name) {
  return with_client_rpc(env, [&](platform::TcpStream& connection) -> std::expected<void, CommandError> {
    auto endpoint = parse_endpoint(server);
    if (!endpoint) return std::unexpected(std::move(endpoint.error()));
    return read_change_write(connection, account_name, [&](SoftEtherAccount& account) {
      account.hostname = endpoint->host;
      account.port = endpoint->port;
      account.hub_name = hub_name;
    });
  });
}

std::expected<void, CommandError> rpc_set_account_device(const ClientRpcEnvironment& env,
                                                         const std::string& account_name,
                                                         const std::string& device_name) {
  return update_account(env, account_name, [&](SoftEtherAccount& account) { account.device_name = device_name; });
}

std::expected<void, CommandError> rpc_apply_account_detail(const ClientRpcEnvironment& env,
                                                           const std::string& account_name,
                                                           const SoftEtherAccountDetail& detail) {
  return update_account(env, account_name, [&](SoftEtherAccount& account) {
    account.max_connection = detail.max_tcp;
    account.additional_connection_interval = detail.interval;
    account.connection_disconnect_span = detail.ttl;
    account.half_connection = detail.half;
    account.require_bridge_routing_mode = detail.bridge;
    account.require_monitor_mode = detail.monitor;
    account.no_routing_tracking = detail.notrack;
    account.disable_qos = detail.noqos;
  });
}

std::expected<void, CommandError> rpc_hide_account_status_window(const ClientRpcEnvironment& env,
                                                                 const std::string& account_name) {
  return update_account(env, account_name, [](SoftEtherAccount& account) { account.hide_status_window = true; });
}

std::expected<void, CommandError> rpc_set_account_password(const ClientRpcEnvironment& env,
                                                           const std::string& account_name, const std::string& password,
                                                           bool plain) {
  return update_account(env, account_name, [&](SoftEtherAccount& account) {
    if (plain) {
      account.auth_type = 2;
      account.plain_password = password;
    } else {
      account.auth_type = 1;
      account.hashed_password = hash_account_password(password, account.username);
    }
  });
}

std::expected<void, CommandError> rpc_set_account_username(const ClientRpcEnvironment& env,
                                                           const std::string& account_name,
                                                           const std::string& username) {
  return update_account(env, account_name, [&](SoftEtherAccount& account) { account.username = username; });
}

std::expected<void, CommandError> rpc_enable_account_encryption(const ClientRpcEnvironment& env,
                                                                const std::string& account_name) {
  return update_account(env, account_name, [](SoftEtherAccount& account) { account.use_encrypt = true; });
}

std::expected<void, CommandError> rpc_disable_account_compression(const ClientRpcEnvironment& env,
                                                                  const std::string& account_name) {
  return update_account(env, account_name, [](SoftEtherAccount& account) { account.use_compress = false; });
}

}  // namespace tarvelix::softether

#include "softether/account_rpc.h"

#include "softether/endpoint.h"
#include "softether/rpc_call.h"
#include "softether/rpc_session.h"

namespace tarvelix::softether {
namespace {

constexpr std::int32_t kAccountNotFound = 36;
constexpr std::int32_t kAccountInactive = 37;

SoftEtherPack account_name_request(const std::string& account_name) {
  SoftEtherPack request;
  pack_add(request, "AccountName", PackValue::from_unistr(account_name));
  return request;
}

std::expected<void, CommandError> account_call(const ClientRpcEnvironment& env, const char* method,
                                               const std::string& account_name) {
  return with_client_rpc(env, [&](platform::TcpStream& connection) -> std::expected<void, CommandError> {
    auto reply = rpc_call(connection, method, account_name_request(account_name));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return {};
  });
}

}  // namespace

std::expected<SoftEtherAccount, CommandError> rpc_get_account(platform::TcpStream& connection,
                                                              const std::string& account_name) {
  auto reply = rpc_call(connection, "GetAccount", account_name_request(account_name));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return account_from_pack(*reply);
}

std::expected<void, CommandError> rpc_set_account(platform::TcpStream& connection, const SoftEtherAccount& account) {
  SoftEtherPack request;
  build_account_pack(request, account);
  auto reply = rpc_call(connection, "SetAccount", std::move(request));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return {};
}

std::expected<void, CommandError> rpc_create_account(const ClientRpcEnvironment& env, const std::string& account_name,
                                                     const std::string& server, const std::string& hub_name,
                                                     const std::string& username, const std::string& device_name) {
  return with_client_rpc(env, [&](platform::TcpStream& connection) -> std::expected<void, CommandError> {
    auto endpoint = parse_endpoint(server);
    if (!endpoint) return std::unexpected(std::move(endpoint.error()));
    SoftEtherPack request;
    build_account_pack(request,
                       new_account(account_name, endpoint->host, endpoint->port, hub_name, username, device_name));
    auto reply = rpc_call(connection, "CreateAccount", std::move(request));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return {};
  });
}

std::expected<std::optional<SoftEtherAccount>, CommandError> rpc_find_account(const ClientRpcEnvironment& env,
                                                                              const std::string& account_name) {
  return with_client_rpc(
      env, [&](platform::TcpStream& connection) -> std::expected<std::optional<SoftEtherAccount>, CommandError> {
        auto account = rpc_get_account(connection, account_name);
        if (account) return std::move(*account);
        if (account.error().code == kAccountNotFound) return std::nullopt;
        return std::unexpected(std::move(account.error()));
      });
}

std::expected<void, CommandError> rpc_delete_account(const ClientRpcEnvironment& env, const std::string& account_name) {
  return account_call(env, "DeleteAccount", account_name);
}

std::expected<void, CommandError> rpc_connect_account(const ClientRpcEnvironment& env,
                                                      const std::string& account_name) {
  return account_call(env, "Connect", account_name);
}

std::expected<void, CommandError> rpc_disconnect_account(const ClientRpcEnvironment& env,
                                                         const std::string& account_name) {
  return account_call(env, "Disconnect", account_name);
}

std::expected<std::optional<SoftEtherAccountStatus>, CommandError> rpc_get_account_status(
    const ClientRpcEnvironment& env, const std::string& account_name) {
  return with_client_rpc(
      env, [&](platform::TcpStream& connection) -> std::expected<std::optional<SoftEtherAccountStatus>, CommandError> {
        auto reply = rpc_call(connection, "GetAccountStatus", account_name_request(account_name));
        if (!reply) {
          const auto code = reply.error().code;
          if (code == kAccountNotFound || code == kAccountInactive) return std::nullopt;
          return std::unexpected(std::move(reply.error()));
        }
        // pack_get_int is 0 for a missing, empty or non-Int element as well.
        if (pack_get_int(*reply, "Active") == 0) return std::nullopt;
        return SoftEtherAccountStatus{true, pack_get_int(*reply, "Connected") != 0,
                                      pack_get_int64(*reply, "TotalRecvSize"), pack_get_int64(*reply, "TotalSendSize")};
      });
}

}  // namespace tarvelix::softether

#pragma once
// The account commands, as the command table calls them with their decoded
// arguments.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "softether/config.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::vpn_client {

std::expected<bool, std::string> ov_client_exist_account(std::string_view command, softether::SoftEtherConfig config,
                                                         const std::shared_ptr<VpnClient>& client);
std::expected<void, std::string> ov_client_create_default_account(std::string_view command,
                                                                  softether::SoftEtherConfig config,
                                                                  const std::shared_ptr<VpnClient>& client);
// `password` reaches the client's password step only; no record shows it.
std::expected<void, std::string> ov_client_create_account(std::string_view command, softether::SoftEtherConfig config,
                                                          std::string server, std::string hub, std::string username,
                                                          std::string password,
                                                          const std::shared_ptr<VpnClient>& client);
std::expected<void, std::string> ov_client_delete_account(std::string_view command, softether::SoftEtherConfig config,
                                                          const std::shared_ptr<VpnClient>& client);

}  // namespace tarvelix::vpn_client

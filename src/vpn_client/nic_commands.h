#pragma once
// The virtual NIC commands, as the command table calls them with their
// decoded arguments. Answers: the page forms of NicInfo (null for no NIC).

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "softether/config.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::vpn_client {

using Client = std::shared_ptr<VpnClient>;

std::expected<core::Json, std::string> ov_client_list_nic(std::string_view command, softether::SoftEtherConfig config,
                                                          const Client& client);
std::expected<core::Json, std::string> ov_client_query_nic(std::string_view command, softether::SoftEtherConfig config,
                                                           const Client& client);
std::expected<core::Json, std::string> ov_client_ensure_nic_ready(std::string_view command,
                                                                  softether::SoftEtherConfig config,
                                                                  const Client& client);
std::expected<void, std::string> ov_client_create_nic(std::string_view command, softether::SoftEtherConfig config,
                                                      const Client& client);
std::expected<void, std::string> ov_client_delete_nic(std::string_view command, softether::SoftEtherConfig config,
                                                      const Client& client);
std::expected<void, std::string> ov_client_enable_nic(std::string_view command, softether::SoftEtherConfig config,
                                                      const Client& client);
std::expected<void, std::string> ov_client_disable_nic(std::string_view command, softether::SoftEtherConfig config,
                                                       const Client& client);

}  // namespace tarvelix::vpn_client

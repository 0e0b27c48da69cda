#pragma once
// The connection commands of the configured account, as the command table
// calls them with their decoded arguments.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "softether/config.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::vpn_client {

// The page form of AccountStatus, or null without an active connection.
std::expected<core::Json, std::string> ov_client_account_status(std::string_view command,
                                                                softether::SoftEtherConfig config,
                                                                const std::shared_ptr<VpnClient>& client);
std::expected<void, std::string> ov_client_connect_account(std::string_view command, softether::SoftEtherConfig config,
                                                           const std::shared_ptr<VpnClient>& client);
std::expected<void, std::string> ov_client_disconnect_account(std::string_view command,
                                                              softether::SoftEtherConfig config,
                                                              const std::shared_ptr<VpnClient>& client);
std::expected<bool, std::string> ov_client_ensure_disconnected(std::string_view command,
                                                               softether::SoftEtherConfig config,
                                                               std::uint64_t timeout_ms, std::uint64_t interval_ms,
                                                               const std::shared_ptr<VpnClient>& client);

}  // namespace tarvelix::vpn_client

#pragma once
// The command ov_client_prepare: the prepare sequence on the command frame,
// between a start record that names the plugin folder and, on success only,
// a done record with the milliseconds it took.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "network/dns_settings_entry.h"
#include "softether/config.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::vpn_client {

std::expected<void, std::string> ov_client_prepare(std::string_view command, softether::SoftEtherConfig config,
                                                   std::string plugin_dir, const std::shared_ptr<VpnClient>& client,
                                                   const std::shared_ptr<network::DnsSettingsEntry>& dns_entry);

}  // namespace tarvelix::vpn_client

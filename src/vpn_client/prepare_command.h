#pragma once
// The command ov_client_prepare: the prepare sequence on the command lock,
// between a start record that names the plugin folder and, on success only,
// a done record with the milliseconds it took; a handler in the command frame.

#include <expected>
#include <memory>
#include <string>

#include "network/dns_settings_entry.h"
#include "vpn_client/command_frame.h"

namespace tarvelix::vpn_client {

std::expected<void, std::string> ov_client_prepare(CommandFrame& frame, std::string plugin_dir,
                                                   const std::shared_ptr<network::DnsSettingsEntry>& dns_entry);

}  // namespace tarvelix::vpn_client

#pragma once
// Operations of the command lock that are one client call on the configured
// account or NIC, by its name:
//
//   vpn_client::on_configured_nic<softether::rpc_enable_vlan>

#include <expected>
#include <string>

#include "softether/command_error.h"
#include "softether/config.h"
#include "vpn_client/vpn_client.h"

namespace tarvelix::vpn_client {

using ConfiguredCall = std::expected<void, softether::CommandError> (*)(const softether::ClientRpcEnvironment&,
                                                                        const std::string&);

template <ConfiguredCall Call>
std::expected<void, softether::CommandError> on_configured_account(VpnClient& client,
                                                                   const softether::SoftEtherConfig& config) {
  return Call(client.rpc_environment(), config.account_name);
}

template <ConfiguredCall Call>
std::expected<void, softether::CommandError> on_configured_nic(VpnClient& client,
                                                               const softether::SoftEtherConfig& config) {
  return Call(client.rpc_environment(), config.nic_name);
}

}  // namespace tarvelix::vpn_client

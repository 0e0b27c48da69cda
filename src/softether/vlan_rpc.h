#pragma once
// The VPN client's virtual network adapters (VLANs in the RPC's words).

#include <expected>
#include <string>
#include <vector>

#include "softether/client_rpc.h"

namespace tarvelix::softether {

struct SoftEtherVlan {
  std::string device_name;
  bool enabled = false;
  std::string mac_address;
  std::string version;
  std::string file_name;
  std::string guid;
  bool operator==(const SoftEtherVlan&) const = default;
};

// Exactly NumItem entries; values the reply lacks read as empty or false.
std::expected<std::vector<SoftEtherVlan>, CommandError> rpc_enum_vlan(const ClientRpcEnvironment& env);
std::expected<void, CommandError> rpc_create_vlan(const ClientRpcEnvironment& env, const std::string& device_name);
std::expected<void, CommandError> rpc_delete_vlan(const ClientRpcEnvironment& env, const std::string& device_name);
std::expected<void, CommandError> rpc_enable_vlan(const ClientRpcEnvironment& env, const std::string& device_name);
std::expected<void, CommandError> rpc_disable_vlan(const ClientRpcEnvironment& env, const std::string& device_name);

}  // namespace tarvelix::softether

/*
 * Lists, looks up and readies virtual NICs, each time starting from a full VLAN enumeration
 * because the lookup is done here by name. Readiness makes at most one change, a create or an
 * enable, and then enumerates again through find_nic. An RPC error ends the operation at the step
 * where it occurs.
 */
#include "vpn_client/nic_operations.h"

#include <algorithm>

#include "softether/vlan_rpc.h"

namespace tarvelix::vpn_client {
namespace {

using softether::SoftEtherVlan;

// The iterator points into the caller's vector, which must stay alive and unchanged while it is
// used; no match gives end().
std::vector<SoftEtherVlan>::iterator first_named(std::vector<SoftEtherVlan>& vlans, const std::string& name) {
  return std::ranges::find(vlans, name, &SoftEtherVlan::device_name);
}

}  // namespace

std::expected<std::vector<NicInfo>, CommandError> list_nics(const ClientRpcEnvironment& env) {
  auto vlans = softether::rpc_enum_vlan(env);
  if (!vlans) return std::unexpected(std::move(vlans.error()));
  std::vector<NicInfo> nics;
  nics.reserve(vlans->size());
  for (auto& vlan : *vlans) nics.push_back(nic_info_from_vlan(std::move(vlan)));
  return nics;
}

std::expected<std::optional<NicInfo>, CommandError> find_nic(const ClientRpcEnvironment& env,
                                                             const SoftEtherConfig& config) {
  auto vlans = softether::rpc_enum_vlan(env);
  if (!vlans) return std::unexpected(std::move(vlans.error()));
  const auto found = first_named(*vlans, config.nic_name);
  if (found == vlans->end()) return std::nullopt;
  return nic_info_from_vlan(std::move(*found));
}

std::expected<std::optional<NicInfo>, CommandError> ensure_nic_ready(const ClientRpcEnvironment& env,
                                                                     const SoftEtherConfig& config) {
  auto vlans = softether::rpc_enum_vlan(env);
  if (!vlans) return std::unexpected(std::move(vlans.error()));
  const auto found = first_named(*vlans, config.nic_name);
  // Starts out as success, so a NIC that exists and is already enabled passes the check below
  // without a change call.
  std::expected<void, CommandError> changed;
  if (found == vlans->end()) {
    // Creation is not followed by an enable call here; if the new NIC is listed as disabled, that
    // is what gets reported.
    changed = softether::rpc_create_vlan(env, config.nic_name);
  } else if (!found->enabled) {
    changed = softether::rpc_enable_vlan(env, config.nic_name);
  }
  if (!changed) return std::unexpected(std::move(changed.error()));
  // What the client shows after the change is what is reported.
  return find_nic(env, config);
}

}  // namespace tarvelix::vpn_client

#include "vpn_client/nic_info.h"

namespace tarvelix::vpn_client {

NicInfo nic_info_from_vlan(softether::SoftEtherVlan vlan) {
  return {std::move(vlan.device_name), vlan.enabled ? "Enabled" : "Disabled", std::move(vlan.mac_address)};
}

void to_json(core::Json& out, const NicInfo& nic) {
  out = core::Json::object();
  out["name"] = nic.name;
  out["status"] = nic.status;
  out["mac"] = nic.mac;
}

logstore::RecordJson nic_info_to_value(const NicInfo& nic) {
  return {{"name", nic.name}, {"status", nic.status}, {"mac", nic.mac}};
}

}  // namespace tarvelix::vpn_client

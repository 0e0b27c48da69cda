/*
 * Turns the client's VLAN entry into a NicInfo, moving its strings and spelling the enabled flag
 * as text, and writes it as JSON through one field table.
 */
#include "vpn_client/nic_info.h"

#include "core/record_json.h"

namespace tarvelix::vpn_client {

NicInfo nic_info_from_vlan(softether::SoftEtherVlan vlan) {
  return {std::move(vlan.device_name), vlan.enabled ? "Enabled" : "Disabled", std::move(vlan.mac_address)};
}

constexpr auto nic_info_fields = core::fields(
    core::field("name", &NicInfo::name), core::field("status", &NicInfo::status), core::field("mac", &NicInfo::mac));

void to_json(core::Json& out, const NicInfo& nic) { out = core::record_json(nic, nic_info_fields); }

}  // namespace tarvelix::vpn_client

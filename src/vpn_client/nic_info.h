#pragma once
// The record of one virtual NIC of the VPN client, as the page and the
// operation records see it.

#include <string>

#include "core/json.h"
#include "softether/vlan_rpc.h"

namespace tarvelix::vpn_client {

struct NicInfo {
  std::string name;    // the client's DeviceName
  std::string status;  // "Enabled" or "Disabled"
  std::string mac;     // the client's MacAddress text, as sent
  bool operator==(const NicInfo&) const = default;
};

NicInfo nic_info_from_vlan(softether::SoftEtherVlan vlan);

// Page form: the keys name, status, mac in this order.
void to_json(core::Json& out, const NicInfo& nic);

}  // namespace tarvelix::vpn_client

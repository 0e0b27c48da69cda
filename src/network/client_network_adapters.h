#pragma once
// The client side's adapter list: the adapter inventory without the
// Bluetooth personal-area-network adapters, each row marked as wireless
// (from the IP Helper adapter list) and as physical or not (from the
// Characteristics in the network adapter class key).

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "network/network_adapter_info.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::network {

struct ClientNetworkAdapterInfo {
  NetworkAdapterInfo adapter;
  bool IsWireless = false;
  std::optional<bool> PhysicalAdapter;  // none: the class key says nothing usable

  friend bool operator==(const ClientNetworkAdapterInfo&, const ClientNetworkAdapterInfo&) = default;
};

// The inventory's seven keys, then "IsWireless" and "PhysicalAdapter".
void to_json(core::Json& json, const ClientNetworkAdapterInfo& info);

// Blocking. Only the inventory can fail it, with the inventory's text; an
// unreadable adapter list or class key leaves the marks false or none.
std::expected<std::vector<ClientNetworkAdapterInfo>, std::string> query_client_network_adapters(
    const platform::Platform& platform);

}  // namespace tarvelix::network

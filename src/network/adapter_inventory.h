#pragma once
// The adapter inventory: the adapters that Windows shows as network
// connections, one row each, from Win32_NetworkAdapter.

#include <expected>
#include <string>
#include <vector>

#include "network/network_adapter_info.h"
#include "platform/wmi.h"

namespace tarvelix::network {

// Blocking; rows in WMI's order. Any failure, one unreadable row included,
// gives "query wmi network adapter info error: " and the WMI client's text.
std::expected<std::vector<NetworkAdapterInfo>, std::string> query_wmi_network_adapters(platform::Wmi& wmi);

}  // namespace tarvelix::network

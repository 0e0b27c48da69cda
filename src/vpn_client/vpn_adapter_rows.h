#pragma once
// The VPN client's own view of the machine's network adapters: for every
// adapter with a connection name, that name, its MAC address text and its
// GUID text, each exactly as WMI gives it (the network subsystem's adapter
// record is a wider one).

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/wmi.h"
#include "softether/command_error.h"

namespace tarvelix::vpn_client {

struct NetworkAdapterInfo {
  std::optional<std::string> NetConnectionID;
  std::optional<std::string> MACAddress;
  std::optional<std::string> GUID;

  friend bool operator==(const NetworkAdapterInfo&, const NetworkAdapterInfo&) = default;
};

inline constexpr const char* kQueryAdaptersThread = "ov-client-query-network-adapters";

// On the calling thread, which it prepares for WMI (and leaves prepared).
// Rows in WMI's order; a property that is missing or null leaves its field
// absent, one that is not text fails the query as an unreadable row does.
// Failures are CommandErrors of code -1 and source "wmi".
std::expected<std::vector<NetworkAdapterInfo>, softether::CommandError> query_adapter_ids_wmi(platform::Wmi& wmi);

// The same query on a thread of its own, "ov-client-query-network-adapters".
std::expected<std::vector<NetworkAdapterInfo>, softether::CommandError> query_adapters_on_thread(platform::Wmi& wmi);

}  // namespace tarvelix::vpn_client

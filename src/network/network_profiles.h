#pragma once
// What the Network List Manager and the network-connections objects say
// about each adapter, by adapter key: the network profile (network id, name,
// connectivity) and the connection status. The plain queries report every
// failure; the bounded forms, which the commands use because these COM
// calls can stall, wait at most 1.2 s and answer an empty map otherwise.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>

#include "telemetry/telemetry.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::network {

struct NetworkProfile {
  std::optional<std::string> network_id;  // adapter-key form
  std::optional<std::string> name;        // trimmed, never empty
  std::uint32_t connectivity = 0;         // NLM_CONNECTIVITY bits

  friend bool operator==(const NetworkProfile&, const NetworkProfile&) = default;
};

using NetworkProfileMap = std::unordered_map<std::string, NetworkProfile>;
// Adapter key -> NETCON_STATUS.
using ConnectionStatusMap = std::unordered_map<std::string, std::uint32_t>;

// Each runs on the calling thread in a COM apartment of its own and writes
// its query observation after a successful enumeration. The observation goes
// to the process's telemetry: the bounded forms run these on a thread that
// may outlive the host.
std::expected<NetworkProfileMap, std::string> query_network_profiles(const platform::Platform& platform);
std::expected<ConnectionStatusMap, std::string> query_connection_statuses(const platform::Platform& platform);

// On a thread "network-adapter-network-profile" / "network-adapter-net-connection-status"
// carrying the caller's log context; never fail (a warning record to `telemetry`
// and the empty map).
NetworkProfileMap query_network_profiles_with_timeout(const platform::Platform& platform,
                                                      telemetry::Telemetry& telemetry);
ConnectionStatusMap query_connection_statuses_with_timeout(const platform::Platform& platform,
                                                           telemetry::Telemetry& telemetry);

}  // namespace tarvelix::network

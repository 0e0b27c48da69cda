#pragma once
// Internet connectivity by adapter GUID, as the Network List Manager sees it
// (IPv4 or IPv6 internet), for the GUIDs the page asks about. A GUID the
// profiles do not know is left out of the answer, never answered false.

#include <expected>
#include <string>
#include <unordered_map>
#include <vector>

#include "network/network_profiles.h"
#include "telemetry/telemetry.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::network {

// Adapter key -> connectivity has bit 0x40 or 0x400.
using ConnectivityMap = std::unordered_map<std::string, bool>;

ConnectivityMap connectivity_by_guid_map(const NetworkProfileMap& profiles);

// Each requested GUID as its adapter key (braces stripped, upper case, no
// other trimming) with its value, for the keys `connectivity` holds.
ConnectivityMap select_requested_connectivity(const std::vector<std::string>& guids,
                                              const ConnectivityMap& connectivity);

// The bounded profile read, its observation (the count of all adapters it
// knows), then the selection; never fails.
ConnectivityMap query_connectivity_by_adapter_guids(const platform::Platform& platform, telemetry::Telemetry& telemetry,
                                                    const std::vector<std::string>& guids);

}  // namespace tarvelix::network

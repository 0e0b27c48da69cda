#pragma once
// Which adapter carries the machine's internet traffic: the up, non-loopback
// adapters of the IP Helper list joined with the IPv4 default routes (lowest
// metric first) and the network profiles (IPv4 internet connectivity and the
// network's id). The first rule that yields an adapter wins:
//   a. the first default route, by metric, whose adapter has IPv4 internet;
//   b. else the first adapter in list order that has IPv4 internet;
//   c. else the adapter of the first default route, by metric, whatever its
//      connectivity;
// else there is none.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "network/network_profiles.h"
#include "platform/ip_helper.h"
#include "telemetry/telemetry.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::network {

// An adapter that may be chosen, in adapter-list order.
struct AdapterCandidate {
  std::string key;  // adapter key of its AdapterName
  std::uint32_t if_index = 0;
  bool is_wireless = false;  // IfType 71 (IEEE 802.11)
};

// Adapter key -> whether its network has IPv4 internet (0x40 alone; IPv6
// internet does not count here).
using InternetFlagMap = std::unordered_map<std::string, bool>;

// An IPv4 default route (0.0.0.0/0 on a non-zero interface) with the route's
// own metric; the interface metric is not added.
struct DefaultRoute {
  std::uint32_t if_index = 0;
  std::uint32_t metric = 0;
};

// The forward table's default routes by metric, routes of equal metric in
// the table's order. Error "GetIpForwardTable2 failed: <code>".
std::expected<std::vector<DefaultRoute>, std::string> read_default_routes(const platform::IpHelper& ip_helper);

// The candidate that rules a to c choose, by its position in `candidates`;
// nullopt for none.
std::optional<std::size_t> choose_internet_adapter(const std::vector<AdapterCandidate>& candidates,
                                                   const std::vector<DefaultRoute>& routes,
                                                   const InternetFlagMap& internet);

struct DefaultInternetAdapter {
  std::string adapterGuid;
  // "<network id>:<adapter key>" when the adapter's profile has a network id.
  std::optional<std::string> fingerprint;
  bool isWireless = false;

  friend bool operator==(const DefaultInternetAdapter&, const DefaultInternetAdapter&) = default;
};

// Keys in the order "fingerprint" (null when absent), "isWireless",
// "adapterGuid": the page's answer and the completion record's value alike.
core::Json default_adapter_to_value(const DefaultInternetAdapter& adapter);

InternetFlagMap flag_internet_adapters(const NetworkProfileMap& profiles);
DefaultInternetAdapter make_default_adapter_record(const AdapterCandidate& candidate,
                                                   const NetworkProfileMap& profiles);

// Blocking, on the calling thread: the adapter list, then the forward table,
// then the bounded profile query (at most 1.2 s). Fails only when one of the
// first two calls does: "GetAdaptersAddresses failed: <code>" or
// "GetIpForwardTable2 failed: <code>"; none when no adapter qualifies.
std::expected<std::optional<DefaultInternetAdapter>, std::string> query_default_internet_adapter(
    const platform::Platform& platform, telemetry::Telemetry& telemetry);

}  // namespace tarvelix::network

/*
 * Turns network profiles into yes-or-no internet answers for the requested adapters.
 * query_connectivity_by_adapter_guids reads the profiles, reduces each to a flag and then picks
 * out the requested keys. With no profiles the answer is empty.
 */
#include "network/connectivity.h"

#include <utility>

#include "network/adapter_key.h"
#include "platform/platform.h"
#include "telemetry/query_observations.h"

namespace tarvelix::network {
namespace {

// 0x40 | 0x400, so either bit is enough: 0x400 & 0x440 is non-zero and counts, 0x2 & 0x440 is 0
// and does not.
constexpr std::uint32_t any_internet = 0x440;

}  // namespace

ConnectivityMap connectivity_by_guid_map(const NetworkProfileMap& profiles) {
  ConnectivityMap connectivity;
  for (const auto& [key, profile] : profiles) connectivity.emplace(key, (profile.connectivity & any_internet) != 0);
  return connectivity;
}

ConnectivityMap select_requested_connectivity(const std::vector<std::string>& guids,
                                              const ConnectivityMap& connectivity) {
  ConnectivityMap answer;
  for (const auto& guid : guids) {
    auto key = adapter_key_from_guid_text(guid);
    const auto found = connectivity.find(key);
    // Two spellings of one GUID give the same key and so a single entry.
    if (found != connectivity.end()) answer.insert_or_assign(std::move(key), found->second);
  }
  return answer;
}

ConnectivityMap query_connectivity_by_adapter_guids(const platform::Platform& platform, telemetry::Telemetry& telemetry,
                                                    const std::vector<std::string>& guids) {
  const auto connectivity = connectivity_by_guid_map(query_network_profiles_with_timeout(platform, telemetry));
  telemetry::observe_query(telemetry, "native.common.common.query.network.connectivity.map.count.elapsed.ms",
                           {{"count", connectivity.size()}});
  return select_requested_connectivity(guids, connectivity);
}

}  // namespace tarvelix::network

/*
 * Picks one adapter for internet traffic and describes it. query_default_internet_adapter gathers
 * three inputs in turn: candidates, sorted default routes and network profiles.
 * choose_internet_adapter then works on plain data alone and returns a position, which is valid
 * only for the candidate vector it was given. Routes meet candidates by interface index, while
 * profiles meet them by adapter key, so a candidate carries both.
 */
#include "network/default_internet_adapter.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/record_json.h"
#include "core/utf8.h"
#include "network/adapter_addresses.h"
#include "network/adapter_key.h"
#include "platform/platform.h"

namespace tarvelix::network {
namespace {

constexpr std::uint32_t software_loopback = 24;
constexpr std::uint32_t ieee80211 = 71;
constexpr std::uint32_t oper_status_up = 1;
constexpr std::uint32_t ipv4_internet = 0x40;

std::expected<std::vector<AdapterCandidate>, std::string> read_candidates(const platform::IpHelper& ip_helper) {
  const auto adapters = read_adapter_list(ip_helper);
  if (!adapters) return std::unexpected(adapters.error());
  std::vector<AdapterCandidate> candidates;
  for (const auto& adapter : *adapters) {
    // The name is tested for presence before it is dereferenced, and for valid UTF-8 before it
    // becomes a key. Skipping keeps the remaining candidates in list order, which rule b depends
    // on.
    if (adapter.if_type == software_loopback || adapter.oper_status != oper_status_up || !adapter.adapter_name ||
        !core::is_valid_utf8(*adapter.adapter_name)) {
      continue;
    }
    candidates.push_back(
        {adapter_key_from_guid_text(*adapter.adapter_name), adapter.if_index, adapter.if_type == ieee80211});
  }
  return candidates;
}

bool is_default_route(const platform::Ipv4ForwardRow& row) {
  return row.destination_family == platform::address_family_inet && row.destination == std::array<std::uint8_t, 4>{} &&
         row.prefix_length == 0 && row.interface_index != 0;
}

}  // namespace

std::expected<std::vector<DefaultRoute>, std::string> read_default_routes(const platform::IpHelper& ip_helper) {
  const auto table = ip_helper.get_ipv4_forward_table();
  if (table.result != platform::windows_errors::success.code) {
    return std::unexpected("GetIpForwardTable2 failed: " + std::to_string(table.result));
  }
  std::vector<DefaultRoute> routes;
  for (const auto& row : table.rows) {
    if (is_default_route(row)) routes.push_back({row.interface_index, row.metric});
  }
  // Stable, so that equal metrics keep the table's order: interface 7 at 25, 3 at 5 and 9 at 25
  // come out as 3, 7, 9.
  std::ranges::stable_sort(routes, {}, &DefaultRoute::metric);
  return routes;
}

std::optional<std::size_t> choose_internet_adapter(const std::vector<AdapterCandidate>& candidates,
                                                   const std::vector<DefaultRoute>& routes,
                                                   const InternetFlagMap& internet) {
  const auto has_internet = [&](const AdapterCandidate& candidate) {
    const auto flag = internet.find(candidate.key);
    return flag != internet.end() && flag->second;
  };
  // Only the first candidate on a route's interface is looked at.
  const auto on_route = [&](const DefaultRoute& route) -> std::optional<std::size_t> {
    const auto found = std::ranges::find(candidates, route.if_index, &AdapterCandidate::if_index);
    if (found == candidates.end()) return std::nullopt;
    return static_cast<std::size_t>(found - candidates.begin());
  };
  // Rule a. With routes to interfaces 3 and 7 in that order, and internet only on 7, the adapter
  // on 7 wins although its metric is no better.
  for (const auto& route : routes) {
    const auto index = on_route(route);
    if (index && has_internet(candidates[*index])) return index;
  }
  // Rule b needs no route. An empty map can flag no candidate, so the scan is skipped.
  if (!internet.empty()) {
    const auto found = std::ranges::find_if(candidates, has_internet);
    if (found != candidates.end()) return static_cast<std::size_t>(found - candidates.begin());
  }
  // Rule c. A route whose interface has no candidate, for example because that adapter is down, is
  // passed over and the next route is tried.
  for (const auto& route : routes) {
    if (const auto index = on_route(route)) return index;
  }
  return std::nullopt;
}

// The order of this table, not that of the struct's members, gives the order of the JSON keys.
constexpr auto default_adapter_fields = core::fields(core::field("fingerprint", &DefaultInternetAdapter::fingerprint),
                                                     core::field("isWireless", &DefaultInternetAdapter::isWireless),
                                                     core::field("adapterGuid", &DefaultInternetAdapter::adapterGuid));

core::Json default_adapter_to_value(const DefaultInternetAdapter& adapter) {
  return core::record_json(adapter, default_adapter_fields);
}

InternetFlagMap flag_internet_adapters(const NetworkProfileMap& profiles) {
  InternetFlagMap flags;
  // Only bit 0x40 counts: a connectivity of 0x400 is stored as false, 0x440 as true.
  for (const auto& [key, profile] : profiles) flags.emplace(key, (profile.connectivity & ipv4_internet) != 0);
  return flags;
}

DefaultInternetAdapter make_default_adapter_record(const AdapterCandidate& candidate,
                                                   const NetworkProfileMap& profiles) {
  DefaultInternetAdapter adapter{
      .adapterGuid = candidate.key, .fingerprint = std::nullopt, .isWireless = candidate.is_wireless};
  const auto profile = profiles.find(candidate.key);
  // Without a profile, or with one that has no network id, the fingerprint stays nullopt. With id
  // "N" and key "K" it is "N:K".
  if (profile != profiles.end() && profile->second.network_id) {
    adapter.fingerprint = *profile->second.network_id + ":" + candidate.key;
  }
  return adapter;
}

std::expected<std::optional<DefaultInternetAdapter>, std::string> query_default_internet_adapter(
    const platform::Platform& platform, telemetry::Telemetry& telemetry) {
  const auto candidates = read_candidates(*platform.ip_helper);
  if (!candidates) return std::unexpected(candidates.error());
  const auto routes = read_default_routes(*platform.ip_helper);
  if (!routes) return std::unexpected(routes.error());
  // If this comes back empty, rules a and b find nothing, so rule c decides and the record has no
  // fingerprint.
  const auto profiles = query_network_profiles_with_timeout(platform, telemetry);
  const auto chosen = choose_internet_adapter(*candidates, *routes, flag_internet_adapters(profiles));
  if (!chosen) return std::nullopt;
  return make_default_adapter_record((*candidates)[*chosen], profiles);
}

}  // namespace tarvelix::network

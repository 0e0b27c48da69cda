/*
 * Works out which adapters the TCP-ACK commands act on, as at most one physical and one VPN
 * target. One read of the adapter list feeds both: the physical target is filtered out of it and
 * then chosen with the default routes and the internet flags, while the VPN target is a plain name
 * match on the whole list. The adapter list and the routes are required; the flags are not, and an
 * empty map stands in for them. Other functions here turn targets into list entries, find the
 * kinds missing from such lists and open the COM apartment.
 */
#include "vpn_client/tcp_ack_targets.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "network/adapter_addresses.h"
#include "network/default_internet_adapter.h"
#include "platform/platform.h"
#include "platform/windows/com_error.h"
#include "platform/windows/guid.h"
#include "vpn_client/records.h"

namespace tarvelix::vpn_client {
namespace {

using softether::CommandError;

constexpr std::uint32_t ethernet = 6;
constexpr std::uint32_t ieee80211 = 71;
constexpr std::uint32_t oper_status_up = 1;
// One bit of the connectivity mask, so it is tested with & and other bits may be set beside it.
constexpr std::uint32_t ipv4_internet = 0x40;

CommandError iphelper_error(std::string message) {
  return softether::command_error_from_string(-1, "iphelper", std::move(message));
}

// The parsed record supplies key and guid, the raw entry supplies the rest. The name therefore
// stays as the system gave it, which the exact comparisons with the configured interface name rely
// on.
std::expected<std::vector<TcpAckAdapter>, CommandError> read_adapters(const platform::IpHelper& ip_helper) {
  const auto listed = network::read_adapter_list(ip_helper);
  if (!listed) return std::unexpected(iphelper_error(listed.error()));
  std::vector<TcpAckAdapter> adapters;
  for (const auto& entry : *listed) {
    // The loopback adapter, a null AdapterName and a blank connection name
    // are left out here as everywhere the adapter list is read.
    const auto record = network::adapter_address_record(entry);
    if (!record) continue;
    adapters.push_back({.key = record->guid,
                        .guid = record->adapter_name,
                        .name = entry.friendly_name,
                        .if_index = entry.if_index,
                        .if_type = entry.if_type,
                        .is_up = entry.oper_status == oper_status_up});
  }
  return adapters;
}

// The VPN adapter is excluded by name because type and state alone would let it through if it is
// up and reports itself as Ethernet; it could then be chosen as the physical target.
std::vector<TcpAckAdapter> physical_candidates(const std::vector<TcpAckAdapter>& adapters, std::string_view vpn_name) {
  std::vector<TcpAckAdapter> candidates;
  std::ranges::copy_if(adapters, std::back_inserter(candidates), [&](const TcpAckAdapter& adapter) {
    return adapter.name != vpn_name && adapter.is_up && (adapter.if_type == ethernet || adapter.if_type == ieee80211);
  });
  return candidates;
}

CommandError network_list_error(const platform::NetworkListError& failure) {
  const std::string call = failure.call == platform::NetworkListCall::create_instance
                               ? "CoCreateInstance NetworkListManager failed: "
                               : "GetNetworks failed: ";
  return softether::command_error_from_string(-1, "network-list", call + platform::com_error_text(failure.error));
}

// Adapter key -> IPv4 internet, per connection of every network; a
// connection without its own connectivity takes its network's.
std::expected<network::InternetFlagMap, CommandError> query_internet_flags(
    const platform::NetworkConnections& connections) {
  // Stays open until the function returns, since the network objects are read inside it. The map
  // that leaves holds only text and flags, so it can be used after the apartment is gone.
  auto apartment = init_com_sta();
  if (!apartment) return std::unexpected(std::move(apartment.error()));
  const auto networks = connections.networks();
  if (!networks) return std::unexpected(network_list_error(networks.error()));
  network::InternetFlagMap flags;
  for (const auto& network : *networks) {
    // A network without a connectivity value counts as 0, so its connections are recorded as
    // having no internet unless they carry a value of their own.
    const auto network_connectivity = network.connectivity.value_or(0);
    if (!network.connections) continue;
    for (const auto& connection : *network.connections) {
      // Without an adapter id there is no key to file the flag under.
      if (!connection.adapter_id) continue;
      // The connection's own value wins even when it is 0: in a network at 0x40, a connection
      // without a value gives 0x40 & 0x40, true, while one at 0 gives false. An adapter met again
      // overwrites its earlier flag, so its last connection decides.
      flags.insert_or_assign(platform::guid_text(*connection.adapter_id),
                             (connection.connectivity.value_or(network_connectivity) & ipv4_internet) != 0);
    }
  }
  return flags;
}

std::optional<TcpAckAdapter> choose_physical(const std::vector<TcpAckAdapter>& candidates,
                                             const std::vector<network::DefaultRoute>& routes,
                                             const network::InternetFlagMap& flags) {
  std::vector<network::AdapterCandidate> choices;
  // One choice is added per candidate, in the same order and with none skipped, so the index
  // chosen from the choices also fits the candidates.
  for (const auto& candidate : candidates) {
    choices.push_back({candidate.key, candidate.if_index, candidate.if_type == ieee80211});
  }
  const auto chosen = network::choose_internet_adapter(choices, routes, flags);
  if (!chosen) return std::nullopt;
  return candidates[*chosen];
}

// The colon is part of the match: "physical:Ethernet" counts for the kind "physical", but the
// sentence "physical active adapter not found" does not. A missing-target text in a list is thus
// not taken for a target.
bool has_kind(const std::vector<std::string>& entries, std::string_view kind) {
  const std::string prefix = std::string(kind) + ":";
  return std::ranges::any_of(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
}

}  // namespace

std::string tcp_ack_target_entry(const TcpAckTarget& target) {
  return std::string(target.kind) + ":" + target.adapter.name;
}

std::expected<std::vector<TcpAckTarget>, CommandError> resolve_tcp_ack_targets(
    telemetry::Telemetry& telemetry, const platform::Platform& platform, const softether::SoftEtherConfig& config) {
  const auto adapters = read_adapters(*platform.ip_helper);
  if (!adapters) return std::unexpected(adapters.error());
  const auto candidates = physical_candidates(*adapters, config.interface_name);
  const auto routes = network::read_default_routes(*platform.ip_helper);
  if (!routes) return std::unexpected(iphelper_error(routes.error()));
  // A failure here does not end the lookup: it is recorded as a warning, and the physical choice
  // goes on with the routes and an empty flag map.
  auto flags = query_internet_flags(*platform.network_connections);
  if (!flags) log_plugin_v2_warning(telemetry, "tcp-ack-connectivity-query:ignored", flags.error());

  std::vector<TcpAckTarget> targets;
  if (auto physical = choose_physical(candidates, *routes, flags.value_or(network::InternetFlagMap{}))) {
    targets.push_back({kPhysicalTarget, *std::move(physical)});
  }
  // Searches the full list, as the candidates leave this name out. State and type are not tested,
  // so a VPN adapter that is down is still a target.
  const auto vpn = std::ranges::find(*adapters, config.interface_name, &TcpAckAdapter::name);
  if (vpn != adapters->end()) targets.push_back({kSoftEtherTarget, *vpn});
  return targets;
}

std::vector<std::string> missing_target_entries(const softether::SoftEtherConfig& config,
                                                const std::vector<std::string>& first,
                                                const std::vector<std::string>& second) {
  std::vector<std::string> missing;
  const auto found = [&](std::string_view kind) { return has_kind(first, kind) || has_kind(second, kind); };
  if (!found(kPhysicalTarget)) missing.push_back("physical active adapter not found");
  if (!found(kSoftEtherTarget)) missing.push_back(config.interface_name + " adapter not found");
  return missing;
}

std::expected<platform::ComApartment, CommandError> init_com_sta() {
  auto apartment = platform::init_com_apartment();
  if (!apartment) return std::unexpected(softether::command_error_from_string(-1, "com", std::move(apartment.error())));
  // The two expected types differ in their error, so the apartment itself is moved out. The caller
  // then owns it and decides how long it stays open; it must keep the result alive during its COM
  // calls.
  return std::move(*apartment);
}

void log_plugin_v2_warning(telemetry::Telemetry& telemetry, std::string_view label, const CommandError& error) {
  ov_client_record(telemetry, "warn", "native.ov_client_cmd.plugin.v2.ov.client.code.source.message",
                   "[plugin-v2][ov-client][" + std::string(label) + "] code=" + std::to_string(error.code) +
                       " source=" + error.source + " message=" + error.message);
}

}  // namespace tarvelix::vpn_client

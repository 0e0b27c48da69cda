/*
 * Builds two maps keyed by adapter GUID text, one of network profiles and one of connection
 * statuses. Each query enters a COM apartment, lists its objects through the platform layer, fills
 * its map and reports the entry count. The variants with a timeout run the same queries through
 * `run_bounded_query` and return a plain map, so their callers get no error text. Both maps use
 * the same key form, which lets a caller look up one adapter in either.
 */
#include "network/network_profiles.h"

#include <utility>

#include "core/unicode_space.h"
#include "network/bounded_query.h"
#include "platform/platform.h"
#include "platform/windows/com_apartment.h"
#include "platform/windows/com_error.h"
#include "platform/windows/guid.h"
#include "telemetry/query_observations.h"

namespace tarvelix::network {
namespace {

// The adapter key of a GUID structure is its upper-case text form.
std::string adapter_key(const platform::Guid& guid) { return platform::guid_text(guid); }

// The failure records which call broke. Anything but instance creation is reported under the
// enumeration call's name.
std::string listing_error(const platform::NetworkListError& failure, std::string_view create_call,
                          std::string_view enumerate_call) {
  const auto call = failure.call == platform::NetworkListCall::create_instance ? create_call : enumerate_call;
  return std::string(call) + " failed: " + platform::com_error_text(failure.error);
}

template <class Map>
void observe_count(std::string_view event, const Map& map) {
  telemetry::observe_query(event, {{"count", map.size()}});
}

// A name that could not be read counts as no name, so the profile is kept without it.
std::optional<std::string> trimmed_name(const std::expected<std::string, platform::ComError>& name) {
  if (!name) return std::nullopt;
  const auto trimmed = core::trim_unicode(*name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::expected<NetworkProfileMap, std::string> query_network_profiles(const platform::Platform& platform) {
  // Declared before the listing, the apartment object is destroyed after it, so it spans the COM
  // work below.
  auto apartment = platform::init_com_apartment();
  if (!apartment) return std::unexpected(apartment.error());
  const auto networks = platform.network_connections->networks();
  if (!networks) {
    return std::unexpected(listing_error(networks.error(), "CoCreateInstance NetworkListManager", "GetNetworks"));
  }
  NetworkProfileMap profiles;
  for (const auto& network : *networks) {
    // An unreadable id or connectivity does not drop the network: the id becomes nullopt and the
    // connectivity 0.
    const auto network_id = network.id ? std::optional(adapter_key(*network.id)) : std::nullopt;
    const auto name = trimmed_name(network.name);
    const auto network_connectivity = network.connectivity.value_or(0);
    // Without connections there is no adapter to file the profile under, so the network is
    // skipped.
    if (!network.connections) continue;
    for (const auto& connection : *network.connections) {
      if (!connection.adapter_id) continue;
      // An adapter met again replaces its earlier entry, so the last one listed wins. The
      // connection's own connectivity is preferred, even when it is 0; the network's value stands
      // in only when the connection has none.
      profiles.insert_or_assign(
          adapter_key(*connection.adapter_id),
          NetworkProfile{network_id, name, connection.connectivity.value_or(network_connectivity)});
    }
  }
  observe_count("native.common.common.query.network.profile.map.count.elapsed.ms", profiles);
  return profiles;
}

std::expected<ConnectionStatusMap, std::string> query_connection_statuses(const platform::Platform& platform) {
  auto apartment = platform::init_com_apartment();
  if (!apartment) return std::unexpected(apartment.error());
  const auto connections = platform.network_connections->connections();
  if (!connections) {
    return std::unexpected(
        listing_error(connections.error(), "CoCreateInstance INetConnectionManager", "EnumConnections"));
  }
  ConnectionStatusMap statuses;
  for (const auto& connection : *connections) {
    // One connection whose properties cannot be read fails the whole query, unlike the profile
    // query, which passes over unreadable parts. A successful but empty entry is merely skipped.
    if (!connection)
      return std::unexpected("INetConnection.GetProperties failed: " + platform::com_error_text(connection.error()));
    if (!*connection) continue;
    statuses.insert_or_assign(adapter_key((*connection)->guid), (*connection)->status);
  }
  observe_count("native.common.common.query.net.connection.status.map.count.elapsed.ms", statuses);
  return statuses;
}

NetworkProfileMap query_network_profiles_with_timeout(const platform::Platform& platform,
                                                      telemetry::Telemetry& telemetry) {
  // The lambda holds its own copy of the platform struct, so it does not depend on the caller's
  // reference staying valid.
  return run_bounded_query<NetworkProfileMap>(*platform.clock, telemetry, "network-profile",
                                              [platform] { return query_network_profiles(platform); });
}

ConnectionStatusMap query_connection_statuses_with_timeout(const platform::Platform& platform,
                                                           telemetry::Telemetry& telemetry) {
  // An adapter absent from the returned map may have no connection or belong to a query that gave
  // no result; the map does not tell these apart.
  return run_bounded_query<ConnectionStatusMap>(*platform.clock, telemetry, "net-connection-status",
                                                [platform] { return query_connection_statuses(platform); });
}

}  // namespace tarvelix::network

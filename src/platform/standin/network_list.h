#pragma once
// The stand-in's networks and connections, without locking: what the two
// listings answer, and the failures a test seeds into them.

#include <expected>
#include <optional>
#include <vector>

#include "platform/network_connections.h"

namespace tarvelix::platform::standin {

struct NetworkList {
  std::vector<NetworkInfo> networks;
  std::optional<NetworkListError> networks_failure;
  std::vector<NetConnectionEntry> connections;
  std::optional<NetworkListError> connections_failure;

  std::expected<std::vector<NetworkInfo>, NetworkListError> list_networks() const;
  std::expected<std::vector<NetConnectionEntry>, NetworkListError> list_connections() const;

  friend bool operator==(const NetworkList&, const NetworkList&) = default;
};

}  // namespace tarvelix::platform::standin

#pragma once
// The stand-in's networks and connections, without locking: what the two
// listings answer, the rules of the calls on one connection, and the
// failures a test seeds into them.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_connections.h"

namespace tarvelix::platform::standin {

enum class NetConnectionCall { set_proxy_blanket, rename, disconnect, connect };

struct NetworkList {
  std::vector<NetworkInfo> networks;
  std::optional<NetworkListError> networks_failure;
  std::vector<NetConnectionEntry> connections;
  std::optional<NetworkListError> connections_failure;
  // Every call of that kind on any connection fails with it, changing nothing.
  std::map<NetConnectionCall, ComError> call_failures;

  std::expected<std::vector<NetworkInfo>, NetworkListError> list_networks() const;
  std::expected<std::vector<NetConnectionEntry>, NetworkListError> list_connections() const;

  // One call on the connection whose properties carry `connection` (no
  // such one: not_found). A rename to an empty name fails with
  // invalid_argument, to the name another connection has with
  // already_exists; disconnect leaves the connection disconnected and
  // connect connected, whatever their status was.
  std::expected<void, ComError> call(NetConnectionCall call, const Guid& connection, std::string_view new_name = {});

  friend bool operator==(const NetworkList&, const NetworkList&) = default;
};

}  // namespace tarvelix::platform::standin

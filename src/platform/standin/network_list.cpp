#include "platform/standin/network_list.h"

namespace tarvelix::platform::standin {

std::expected<std::vector<NetworkInfo>, NetworkListError> NetworkList::list_networks() const {
  if (networks_failure) return std::unexpected(*networks_failure);
  return networks;
}

std::expected<std::vector<NetConnectionEntry>, NetworkListError> NetworkList::list_connections() const {
  if (connections_failure) return std::unexpected(*connections_failure);
  return connections;
}

}  // namespace tarvelix::platform::standin

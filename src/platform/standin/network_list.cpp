#include "platform/standin/network_list.h"

#include <algorithm>

#include "platform/windows/com_error.h"

namespace tarvelix::platform::standin {
namespace {

NetConnectionProperties* properties(NetConnectionEntry& entry) { return entry && *entry ? &**entry : nullptr; }

}  // namespace

std::expected<std::vector<NetworkInfo>, NetworkListError> NetworkList::list_networks() const {
  if (networks_failure) return std::unexpected(*networks_failure);
  return networks;
}

std::expected<std::vector<NetConnectionEntry>, NetworkListError> NetworkList::list_connections() const {
  if (connections_failure) return std::unexpected(*connections_failure);
  return connections;
}

std::expected<void, ComError> NetworkList::call(NetConnectionCall call, const Guid& connection,
                                                std::string_view new_name) {
  if (const auto failure = call_failures.find(call); failure != call_failures.end()) {
    return std::unexpected(failure->second);
  }
  const auto found = std::ranges::find_if(connections, [&](NetConnectionEntry& entry) {
    const auto* own = properties(entry);
    return own && own->guid == connection;
  });
  if (found == connections.end()) return std::unexpected(ComError{com_results::not_found, std::nullopt});
  auto& target = **found;
  switch (call) {
    case NetConnectionCall::set_proxy_blanket: break;
    case NetConnectionCall::rename: {
      if (new_name.empty()) return std::unexpected(ComError{com_results::invalid_argument, std::nullopt});
      const bool taken = std::ranges::any_of(connections, [&](NetConnectionEntry& entry) {
        const auto* other = properties(entry);
        return other && other != &*target && other->name == new_name;
      });
      if (taken) return std::unexpected(ComError{com_results::already_exists, std::nullopt});
      target->name = std::string(new_name);
      break;
    }
    case NetConnectionCall::disconnect: target->status = net_connection_status::disconnected; break;
    case NetConnectionCall::connect: target->status = net_connection_status::connected; break;
  }
  return {};
}

}  // namespace tarvelix::platform::standin

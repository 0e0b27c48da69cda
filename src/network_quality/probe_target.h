#pragma once
// The choice of the reflector's address among the resolved ones.

#include <optional>
#include <span>

#include "platform/sockets/socket_address.h"

namespace tarvelix::network_quality {

// The first usable IPv4 address, else the first usable IPv6 address: no
// unspecified, broadcast or multicast target.
std::optional<platform::SocketAddress> select_probe_address(std::span<const platform::SocketAddress> resolved);

}  // namespace tarvelix::network_quality

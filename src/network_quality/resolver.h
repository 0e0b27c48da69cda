#pragma once
// Name resolution of the reflector through the system resolver.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "network_quality/socket_address.h"

namespace tarvelix::network_quality {

// Every address of both families in the resolver's order, or its error text.
using Resolver =
    std::function<std::expected<std::vector<SocketAddress>, std::string>(const std::string& host, std::uint16_t port)>;

// IPv4 and IPv6 literals are taken as they are; other texts are looked up by
// name. A host with a NUL byte fails: the resolver would see only the part
// before it and answer for another name.
std::expected<std::vector<SocketAddress>, std::string> resolve_with_system(const std::string& host,
                                                                           std::uint16_t port);

}  // namespace tarvelix::network_quality

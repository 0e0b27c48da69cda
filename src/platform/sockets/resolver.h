#pragma once
// Name resolution through the system resolver.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/sockets/socket_address.h"
#include "platform/sockets/socket_error.h"

namespace tarvelix::platform {

// Every address of both families for datagram sockets, in the resolver's
// order. IPv4 and IPv6 literals are taken as they are; other texts are looked
// up by name. A host with a NUL byte fails: the resolver would see only the
// part before it and answer for another name. The resolver's own failures
// carry its sentence ("Name or service not known") and no OS code.
std::expected<std::vector<SocketAddress>, SocketError> resolve_host(const std::string& host, std::uint16_t port);

}  // namespace tarvelix::platform

#pragma once
// The local address a socket descriptor is bound to (getsockname).

#include <expected>

#include "platform/sockets/socket_address.h"
#include "platform/sockets/socket_error.h"

namespace tarvelix::platform {

std::expected<SocketAddress, SocketError> local_address_of(int descriptor);

}  // namespace tarvelix::platform

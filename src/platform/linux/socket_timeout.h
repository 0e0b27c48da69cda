#pragma once
// The send or receive time limit of a socket descriptor.

#include <chrono>
#include <expected>

#include "platform/sockets/socket_error.h"

namespace tarvelix::platform {

// `option` is SO_SNDTIMEO or SO_RCVTIMEO; zero means no limit.
std::expected<void, SocketError> set_socket_timeout(int descriptor, int option, std::chrono::milliseconds timeout);

}  // namespace tarvelix::platform

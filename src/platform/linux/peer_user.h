#pragma once
// Whether the process at the other end of a connected Unix socket runs as
// our effective user (SO_PEERCRED).

namespace tarvelix::platform {

bool socket_peer_is_our_user(int descriptor);

}  // namespace tarvelix::platform

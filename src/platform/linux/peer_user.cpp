#include "platform/linux/peer_user.h"

#include <sys/socket.h>
#include <unistd.h>

namespace tarvelix::platform {

bool socket_peer_is_our_user(int descriptor) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::geteuid();
}

}  // namespace tarvelix::platform

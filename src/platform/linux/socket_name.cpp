#include "platform/linux/socket_name.h"

#include <sys/socket.h>

#include <cerrno>

namespace tarvelix::platform {

std::expected<SocketAddress, SocketError> local_address_of(int descriptor) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return std::unexpected(SocketError::last_os_error());
  }
  auto address = SocketAddress::from_native(reinterpret_cast<const sockaddr*>(&storage), length);
  if (!address) return std::unexpected(SocketError::from_os(EAFNOSUPPORT));
  return *address;
}

}  // namespace tarvelix::platform

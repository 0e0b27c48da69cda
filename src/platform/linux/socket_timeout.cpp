#include "platform/linux/socket_timeout.h"

#include <sys/socket.h>
#include <sys/time.h>

namespace tarvelix::platform {

std::expected<void, SocketError> set_socket_timeout(int descriptor, int option, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  if (::setsockopt(descriptor, SOL_SOCKET, option, &value, sizeof value) != 0)
    return std::unexpected(SocketError::last_os_error());
  return {};
}

}  // namespace tarvelix::platform

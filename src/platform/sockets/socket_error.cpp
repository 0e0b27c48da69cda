#include "platform/sockets/socket_error.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace tarvelix::platform {

SocketError SocketError::from_os(int os_code) {
  return SocketError{os_code, winsock_error_for(os_code), std::system_category().message(os_code)};
}

SocketError SocketError::last_os_error() { return from_os(errno); }

SocketError SocketError::own(std::string message, std::optional<WindowsError> windows_code) {
  return SocketError{std::nullopt, windows_code, std::move(message)};
}

std::string SocketError::text() const {
  if (!os_code) return message;
  return message + " (os error " + std::to_string(*os_code) + ")";
}

}  // namespace tarvelix::platform

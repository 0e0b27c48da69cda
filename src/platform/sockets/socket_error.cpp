#include "platform/sockets/socket_error.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/windows/os_error_text.h"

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
  return with_os_error_number(message, *os_code);
}

}  // namespace tarvelix::platform

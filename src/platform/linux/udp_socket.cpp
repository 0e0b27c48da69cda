#include "platform/sockets/udp_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/socket_name.h"
#include "platform/linux/socket_timeout.h"

namespace tarvelix::platform {

std::expected<UdpSocket, SocketError> UdpSocket::bind_wildcard(int family) {
  const int descriptor = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return std::unexpected(SocketError::last_os_error());
  UdpSocket socket(descriptor);
  const SocketAddress wildcard =
      family == AF_INET ? SocketAddress::ipv4(in_addr{htonl(INADDR_ANY)}, 0) : SocketAddress::ipv6(in6addr_any, 0);
  if (::bind(descriptor, wildcard.native(), wildcard.native_length()) != 0)
    return std::unexpected(SocketError::last_os_error());
  return socket;
}

UdpSocket::~UdpSocket() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

std::expected<void, SocketError> UdpSocket::connect(const SocketAddress& target) {
  if (::connect(descriptor_, target.native(), target.native_length()) != 0)
    return std::unexpected(SocketError::last_os_error());
  return {};
}

std::expected<void, SocketError> UdpSocket::set_send_timeout(std::chrono::milliseconds timeout) {
  return set_socket_timeout(descriptor_, SO_SNDTIMEO, timeout);
}

std::expected<void, SocketError> UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
  auto set = set_socket_timeout(descriptor_, SO_RCVTIMEO, timeout);
  if (set) receive_timeout_ = timeout;
  return set;
}

std::expected<SocketAddress, SocketError> UdpSocket::local_address() const { return local_address_of(descriptor_); }

std::expected<std::size_t, SocketError> UdpSocket::send(std::span<const std::uint8_t> datagram) {
  const ssize_t sent = ::send(descriptor_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
  if (sent < 0) return std::unexpected(SocketError::last_os_error());
  return static_cast<std::size_t>(sent);
}

std::expected<std::size_t, SocketError> UdpSocket::receive(std::span<std::uint8_t> buffer) {
  // The socket's own timeout runs in scheduler ticks (4 ms at 250 Hz), which
  // would stretch every batch wait by several milliseconds; poll keeps the
  // millisecond. The socket timeout still bounds a receive after a readiness
  // that turns out false (a datagram dropped on its checksum).
  pollfd readable{descriptor_, POLLIN, 0};
  const int ready = ::poll(&readable, 1, static_cast<int>(receive_timeout_.count()));
  if (ready < 0) return std::unexpected(SocketError::last_os_error());
  if (ready == 0) return std::unexpected(SocketError::from_os(EAGAIN));
  const ssize_t received = ::recv(descriptor_, buffer.data(), buffer.size(), 0);
  if (received < 0) return std::unexpected(SocketError::last_os_error());
  return static_cast<std::size_t>(received);
}

bool is_receive_wait_over(const SocketError& error) {
  return error.windows_code == winsock_errors::would_block || error.windows_code == winsock_errors::timed_out ||
         error.windows_code == winsock_errors::interrupted;
}

}  // namespace tarvelix::platform

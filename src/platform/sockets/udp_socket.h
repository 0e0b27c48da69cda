#pragma once
// One blocking UDP socket, connected to one peer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "platform/sockets/socket_address.h"
#include "platform/sockets/socket_error.h"

namespace tarvelix::platform {

class UdpSocket {
 public:
  // A socket of `family` (AF_INET, AF_INET6) bound to the wildcard address and port 0.
  static std::expected<UdpSocket, SocketError> bind_wildcard(int family);

  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&&) = delete;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // After this the system hands over datagrams from `target` only.
  std::expected<void, SocketError> connect(const SocketAddress& target);
  std::expected<void, SocketError> set_send_timeout(std::chrono::milliseconds timeout);
  std::expected<void, SocketError> set_receive_timeout(std::chrono::milliseconds timeout);
  std::expected<SocketAddress, SocketError> local_address() const;

  std::expected<std::size_t, SocketError> send(std::span<const std::uint8_t> datagram);
  // Waits at most the receive timeout; a would-block error when nothing arrived.
  std::expected<std::size_t, SocketError> receive(std::span<std::uint8_t> buffer);

 private:
  explicit UdpSocket(int descriptor) : descriptor_(descriptor) {}
  int descriptor_;
  std::chrono::milliseconds receive_timeout_{0};
};

// A receive that ended without a datagram because its wait ran out or a
// signal interrupted it.
bool is_receive_wait_over(const SocketError& error);

}  // namespace tarvelix::platform

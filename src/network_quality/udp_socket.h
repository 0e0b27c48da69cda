#pragma once
// One blocking UDP socket connected to the reflector. Errors are errno values.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "network_quality/socket_address.h"

namespace tarvelix::network_quality {

class UdpSocket {
 public:
  // A socket of `family` bound to the wildcard address and port 0.
  static std::expected<UdpSocket, int> bind_wildcard(int family);

  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&&) = delete;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // After this the system hands over datagrams from `target` only.
  std::expected<void, int> connect(const SocketAddress& target);
  std::expected<void, int> set_send_timeout(std::chrono::milliseconds timeout);
  std::expected<void, int> set_receive_timeout(std::chrono::milliseconds timeout);
  std::expected<SocketAddress, int> local_address() const;

  std::expected<std::size_t, int> send(std::span<const std::uint8_t> datagram);
  // Waits at most the receive timeout; EAGAIN when nothing arrived.
  std::expected<std::size_t, int> receive(std::span<std::uint8_t> buffer);

 private:
  explicit UdpSocket(int descriptor) : descriptor_(descriptor) {}
  std::expected<void, int> set_timeout(int option, std::chrono::milliseconds timeout);
  int descriptor_;
  std::chrono::milliseconds receive_timeout_{0};
};

// A receive that ended without a datagram because its wait ran out or a
// signal interrupted it.
bool is_receive_wait_over(int error_number);

}  // namespace tarvelix::network_quality

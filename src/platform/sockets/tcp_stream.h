#pragma once
// A blocking TCP client connection with connect, read and write time limits.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/sockets/socket_address.h"
#include "platform/sockets/socket_error.h"

namespace tarvelix::platform {

class TcpStream {
 public:
  // Connects to an IPv4 address in dotted form within `timeout`.
  static std::expected<TcpStream, SocketError> connect(const std::string& ipv4, std::uint16_t port,
                                                       std::chrono::milliseconds timeout);
  // Connects to an IPv4 or IPv6 address within `timeout`; running out of
  // time is our own error "connection timed out" (no OS code, WSAETIMEDOUT).
  static std::expected<TcpStream, SocketError> connect(const SocketAddress& target, std::chrono::milliseconds timeout);

  // The local end of the connection.
  std::expected<SocketAddress, SocketError> local_address() const;

  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  std::expected<void, SocketError> set_read_timeout(std::chrono::milliseconds timeout);
  std::expected<void, SocketError> set_write_timeout(std::chrono::milliseconds timeout);

  std::expected<void, SocketError> write_all(std::span<const std::uint8_t> bytes);
  // Fills `out` completely; the peer closing first is a failure without an OS code.
  std::expected<void, SocketError> read_exact(std::span<std::uint8_t> out);

  void close();

 private:
  friend class ConnectWaits;
  explicit TcpStream(int fd) : fd_(fd) {}
  // A non-blocking socket whose connect has begun; `pending` when it is
  // still under way.
  static std::expected<TcpStream, SocketError> begin_connect(const SocketAddress& target, bool& pending);
  // Once the socket is writable: the connect's own outcome, then the
  // stream made ready for blocking use.
  std::expected<void, SocketError> end_connect();
  int fd_ = -1;
};

}  // namespace tarvelix::platform

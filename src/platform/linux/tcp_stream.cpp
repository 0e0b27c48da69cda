#include "platform/sockets/tcp_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/socket_name.h"
#include "platform/linux/socket_timeout.h"

namespace tarvelix::platform {
std::expected<TcpStream, SocketError> TcpStream::connect(const std::string& ipv4, std::uint16_t port,
                                                         std::chrono::milliseconds timeout) {
  in_addr address{};
  if (inet_pton(AF_INET, ipv4.c_str(), &address) != 1)
    return std::unexpected(SocketError::own("invalid IPv4 address", winsock_errors::invalid_argument));
  return connect(SocketAddress::ipv4(address, port), timeout);
}

std::expected<TcpStream, SocketError> TcpStream::connect(const SocketAddress& target,
                                                         std::chrono::milliseconds timeout) {
  bool pending = false;
  auto stream = begin_connect(target, pending);
  if (!stream || !pending) return stream;
  pollfd waiting{stream->fd_, POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return std::unexpected(SocketError::last_os_error());
  if (ready == 0) return std::unexpected(SocketError::own("connection timed out", winsock_errors::timed_out));
  if (auto ended = stream->end_connect(); !ended) return std::unexpected(ended.error());
  return stream;
}

std::expected<TcpStream, SocketError> TcpStream::begin_connect(const SocketAddress& target, bool& pending) {
  TcpStream stream(::socket(target.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (stream.fd_ < 0) return std::unexpected(SocketError::last_os_error());
  pending = ::connect(stream.fd_, target.native(), target.native_length()) != 0;
  if (pending && errno != EINPROGRESS) return std::unexpected(SocketError::last_os_error());
  if (!pending) {
    if (auto ended = stream.end_connect(); !ended) return std::unexpected(ended.error());
  }
  return stream;
}

std::expected<void, SocketError> TcpStream::end_connect() {
  int failure = 0;
  socklen_t size = sizeof failure;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &failure, &size) != 0)
    return std::unexpected(SocketError::last_os_error());
  if (failure != 0) return std::unexpected(SocketError::from_os(failure));
  // Requests go out as a length prefix and a body in two writes; without
  // this the body waits for the peer's delayed acknowledgement.
  const int no_delay = 1;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay) != 0)
    return std::unexpected(SocketError::last_os_error());
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(SocketError::last_os_error());
  return {};
}

std::expected<SocketAddress, SocketError> TcpStream::local_address() const { return local_address_of(fd_); }

TcpStream::TcpStream(TcpStream&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TcpStream::~TcpStream() { close(); }

void TcpStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, SocketError> TcpStream::set_read_timeout(std::chrono::milliseconds timeout) {
  return set_socket_timeout(fd_, SO_RCVTIMEO, timeout);
}

std::expected<void, SocketError> TcpStream::set_write_timeout(std::chrono::milliseconds timeout) {
  return set_socket_timeout(fd_, SO_SNDTIMEO, timeout);
}

std::expected<void, SocketError> TcpStream::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that went away is an error here, not a SIGPIPE.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SocketError::last_os_error());
    }
    if (sent == 0) return std::unexpected(SocketError::own("failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<void, SocketError> TcpStream::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t got = ::recv(fd_, out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SocketError::last_os_error());
    }
    if (got == 0) return std::unexpected(SocketError::own("failed to fill whole buffer"));
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return {};
}

}  // namespace tarvelix::platform

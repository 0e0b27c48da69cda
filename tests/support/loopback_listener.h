#pragma once
// Peers that never answer, on the loopback: a listener nobody accepts on.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarvelix::test_support {

// A TCP listener on 127.0.0.1 that never accepts: its peers' handshakes
// complete in the kernel's accept queue and are never answered, and once
// fill() has filled that queue, later ones are dropped.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, backlog) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() {
    close();
    for (int fd : fillers_) ::close(fd);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  // Whether a connection waits in the accept queue, within `limit`.
  bool has_waiting_connection(std::chrono::milliseconds limit) const {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1;
  }
  // Queued connections are reset, later ones refused.
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  // Fills the accept queue with connections of its own, so that the kernel
  // drops every later handshake: an address that never answers.
  bool fill() {
    for (int i = 0; i < 64; ++i) {
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (client < 0) return false;
      fillers_.push_back(client);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port_);
      (void)::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      // A loopback handshake completes inside connect() unless it was dropped.
      tcp_info info{};
      socklen_t length = sizeof info;
      if (::getsockopt(client, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_SYN_SENT) {
        return true;
      }
    }
    return false;
  }

 private:
  int fd_;
  bool ok_ = false;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace tarvelix::test_support

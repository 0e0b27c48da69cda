#pragma once
// TCP connection attempts that wait together on one thread: any number may
// wait at once, and none holds a thread of its own while it waits. The
// thread starts with the first attempt that has to wait and ends with this
// object; attempts still waiting then are dropped, their `done` uncalled.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

#include "platform/sockets/socket_address.h"
#include "platform/sockets/socket_error.h"
#include "platform/sockets/tcp_stream.h"

namespace tarvelix::platform {

class ConnectWaits {
 public:
  using Done = std::function<void(std::expected<TcpStream, SocketError>)>;

  ConnectWaits();
  ~ConnectWaits();
  ConnectWaits(const ConnectWaits&) = delete;
  ConnectWaits& operator=(const ConnectWaits&) = delete;

  // Connects to `target` and calls `done` once with the connection or its
  // failure: here, when the system answers at once, otherwise on the shared
  // thread once the socket is ready or `timeout` has passed (the failure
  // "connection timed out" without an OS code, as TcpStream::connect). On
  // that thread `done` must not wait: every other attempt waits behind it.
  void connect(const SocketAddress& target, std::chrono::milliseconds timeout, Done done);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarvelix::platform

#pragma once
// A stand-in for the VirtualHere client's pipe service: listens on the Unix
// socket of \\.\pipe\vhclient, reads one framed request per connection and
// writes whatever the test's answer gives, byte for byte (frame() builds a
// well-formed reply), or closes the connection without a reply. Each
// connection is served on its own thread, so an answer may block (a slow
// client) without holding up the next connection.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvelix::test_support {

// A message as it travels on the socket: 4-byte little-endian length, body.
std::string frame(std::string_view body);

class FakeVhClient {
 public:
  // Raw bytes to write, or nothing to close the connection unanswered.
  using Answer = std::function<std::optional<std::string>(const std::string& request)>;

  // Listens at `socket_path`, making its folder 0700 where missing.
  FakeVhClient(std::filesystem::path socket_path, Answer answer);
  ~FakeVhClient();
  FakeVhClient(const FakeVhClient&) = delete;
  FakeVhClient& operator=(const FakeVhClient&) = delete;

  // The requests received so far, in order.
  std::vector<std::string> requests() const;
  // Waits (in real time) until `count` requests have come.
  bool await_requests(std::size_t count) const;
  // Waits until every connection has been served and closed.
  bool await_all_closed() const;

 private:
  void accept_loop();
  void serve(int connection);

  std::filesystem::path path_;
  Answer answer_;
  int listener_ = -1;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::size_t open_connections_ = 0;
  std::list<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace tarvelix::test_support

/*
 * Accepts connections on one thread and gives each its own thread, which reads a request, records
 * it, sends what answer_ returns and closes. mutex_ guards the requests and the count of open
 * connections; changed_ is signalled after each recorded request and each close, which is what the
 * await methods wait for. Teardown ends the accepting thread before it joins the others.
 */
#include "fake_vh_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/private_folder.h"

namespace tarvelix::test_support {
namespace {

// One recv may return only part of the data, hence the loop. An end of stream or an error before
// the last byte gives false.
bool read_exactly(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; a SIGPIPE would end the whole test
    // process.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

std::string frame(std::string_view body) {
  std::string framed(4, '\0');
  const auto size = static_cast<std::uint32_t>(body.size());
  // Lowest byte first: a body of 258 bytes gets the prefix 02 01 00 00.
  for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  framed.append(body);
  return framed;
}

FakeVhClient::FakeVhClient(std::filesystem::path socket_path, Answer answer)
    : path_(std::move(socket_path)), answer_(std::move(answer)) {
  if (auto folder = platform::ensure_private_folder(path_.parent_path()); !folder) {
    throw std::runtime_error(folder.error());
  }
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener_, 16) != 0) {
    throw std::runtime_error("cannot listen at " + path_.string() + ": " + std::strerror(errno));
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeVhClient::~FakeVhClient() {
  ::shutdown(listener_, SHUT_RDWR);
  // The shutdown wakes the blocked accept, and the descriptor is closed only after the thread has
  // stopped using it.
  acceptor_.join();
  ::close(listener_);
  // An answer that still blocks holds up the destructor here, so a test must let it go first.
  for (auto& connection : connections_) connection.join();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::vector<std::string> FakeVhClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeVhClient::await_requests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= count; });
}

// Also true at once when no connection has been accepted yet.
bool FakeVhClient::await_all_closed() const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return open_connections_ == 0; });
}

void FakeVhClient::accept_loop() {
  for (;;) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // Counted before the thread starts, so the count cannot drop below zero.
    ++open_connections_;
    connections_.emplace_back([this, connection] { serve(connection); });
  }
}

void FakeVhClient::serve(int connection) {
  char length[4];
  if (read_exactly(connection, length, 4)) {
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= std::uint32_t{static_cast<unsigned char>(length[i])} << (8 * i);
    std::string request(size, '\0');
    if (read_exactly(connection, request.data(), size)) {
      {
        std::lock_guard lock(mutex_);
        // Recorded before answer_ runs, so a test can await a request whose answer is still
        // blocked.
        requests_.push_back(request);
      }
      changed_.notify_all();
      // What was written stays readable after the close.
      if (auto reply = answer_(request)) write_all(connection, *reply);
    }
  }
  ::close(connection);
  {
    std::lock_guard lock(mutex_);
    --open_connections_;
  }
  changed_.notify_all();
}

}  // namespace tarvelix::test_support

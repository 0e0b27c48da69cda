#pragma once
// A local stream socket at a path, in place of a named pipe: a listener whose
// socket file only our user can open, and the connections to it. Error
// messages name the failed step ("bind <path>: Permission denied").

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sockets/socket_error.h"

namespace tarvelix::platform {

class LocalStream {
 public:
  // Connects to the listener at `path`; nullopt when none listens there (no
  // socket file, or a file nobody listens behind).
  static std::expected<std::optional<LocalStream>, SocketError> connect(const std::filesystem::path& path);

  LocalStream(LocalStream&& other) noexcept;
  LocalStream& operator=(LocalStream&& other) noexcept;
  LocalStream(const LocalStream&) = delete;
  LocalStream& operator=(const LocalStream&) = delete;
  ~LocalStream();

  std::expected<void, SocketError> send_all(std::string_view data);
  // Reads until the peer closes its side, waiting at most `timeout` for each
  // piece; fails when more than `max_bytes` arrive.
  std::expected<std::string, SocketError> receive_all(std::size_t max_bytes, std::chrono::milliseconds timeout);
  // Whether the process at the other end runs as our effective user.
  bool peer_is_our_user() const;

 private:
  friend class LocalListener;
  explicit LocalStream(int fd) : fd_(fd) {}
  int fd_ = -1;
};

class LocalListener {
 public:
  // Listens at `path` (which must not exist); the socket file is made 0600.
  static std::expected<LocalListener, SocketError> listen(const std::filesystem::path& path);

  LocalListener(LocalListener&& other) noexcept;
  LocalListener& operator=(LocalListener&&) = delete;
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;
  // Closes the socket and removes its file.
  ~LocalListener();

  // The next connection; interruptions and connections aborted before they
  // were taken are waited past.
  std::expected<LocalStream, SocketError> accept();
  // Ends a waiting accept (and every later one) with an error; safe to call
  // from another thread while accept waits.
  void shut_down();

 private:
  LocalListener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace tarvelix::platform

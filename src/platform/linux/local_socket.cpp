// Unix-domain stream sockets; the peer's user comes from SO_PEERCRED.

#include "platform/sockets/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/linux/peer_user.h"
#include "platform/linux/socket_timeout.h"

namespace tarvelix::platform {
namespace {

// The last OS error with the step that failed in front of its sentence.
SocketError step_failed(std::string_view step) {
  // The OS error is fetched before the text is built, because later calls may overwrite errno.
  SocketError error = SocketError::last_os_error();
  error.message = std::string(step) + ": " + error.message;
  return error;
}

// Fills in the socket address for a path, refusing one that does not fit instead of cutting it
// short, which would name another file.
std::expected<sockaddr_un, SocketError> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The test is >= because the terminating null needs a byte too: with Linux's 108-byte sun_path
  // the longest path is 107 bytes.
  if (text.size() >= sizeof(address.sun_path))
    return std::unexpected(SocketError::own("socket path too long: " + text, winsock_errors::name_too_long));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Resets the caller's variable to -1, so a second call does nothing and cannot close a number that
// has since been reused.
void close_descriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Three outcomes: a stream, an empty optional when nobody is listening, or an error for every
// other failure.
std::expected<std::optional<LocalStream>, SocketError> LocalStream::connect(const std::filesystem::path& path) {
  auto address = address_of(path);
  if (!address) return std::unexpected(address.error());
  // The stream owns the descriptor from here on, so each return below closes it.
  LocalStream stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (stream.fd_ < 0) return std::unexpected(step_failed("socket"));
  if (::connect(stream.fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    // ENOENT means there is no socket file; ECONNREFUSED means the file is there but no listener
    // stands behind it.
    if (errno == ENOENT || errno == ECONNREFUSED) return std::optional<LocalStream>();
    return std::unexpected(step_failed("connect"));
  }
  return std::optional<LocalStream>(std::move(stream));
}

LocalStream::LocalStream(LocalStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LocalStream& LocalStream::operator=(LocalStream&& other) noexcept {
  // The old descriptor moves into the other stream and is closed when that one is destroyed.
  std::swap(fd_, other.fd_);
  return *this;
}

LocalStream::~LocalStream() { close_descriptor(fd_); }

// send may take only part of the data, so the rest is offered again: of 10000 bytes with 4096
// taken, 5904 remain. Empty data succeeds without a call.
std::expected<void, SocketError> LocalStream::send_all(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a reader that went away is an error here, not a SIGPIPE.
    const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return std::unexpected(step_failed("send"));
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Reads until the peer closes its sending side, which is the only mark of the message's end. The
// timeout is set on the socket and so bounds each recv, not the whole message.
std::expected<std::string, SocketError> LocalStream::receive_all(std::size_t max_bytes,
                                                                 std::chrono::milliseconds timeout) {
  if (auto limited = set_socket_timeout(fd_, SO_RCVTIMEO, timeout); !limited) return std::unexpected(limited.error());
  std::string message;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (got == 0) return message;
    if (got < 0) return std::unexpected(step_failed("recv"));
    // Tested before appending, so the message never grows past the limit. With a limit of 5000,
    // 4096 bytes and then 904 are accepted, but 905 fail.
    if (message.size() + static_cast<std::size_t>(got) > max_bytes)
      return std::unexpected(SocketError::own("message longer than " + std::to_string(max_bytes) + " bytes",
                                              winsock_errors::message_too_long));
    message.append(buffer, static_cast<std::size_t>(got));
  }
}

bool LocalStream::peer_is_our_user() const { return socket_peer_is_our_user(fd_); }

std::expected<LocalListener, SocketError> LocalListener::listen(const std::filesystem::path& path) {
  auto address = address_of(path);
  if (!address) return std::unexpected(address.error());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(step_failed("socket"));
  // The file is removed again only once it is ours, so start without a path.
  LocalListener listener(fd, {});
  // The socket file is made with no access for others from the start.
  const mode_t previous = ::umask(0177);
  // bind creates the file, with mode 0777 less the mask 0177, so 0600. The mask belongs to the
  // whole process and is therefore put back at once.
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  ::umask(previous);
  // The listener has no path yet, so its destructor leaves alone a file that was already there and
  // made bind fail.
  if (bound != 0) return std::unexpected(step_failed("bind " + path.string()));
  // From here the destructor removes the file, also when listen fails below.
  listener.path_ = path;
  if (::listen(fd, 8) != 0) return std::unexpected(step_failed("listen"));
  return listener;
}

LocalListener::LocalListener(LocalListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
  // A moved-from path has no specified value; were it left filled, the old object's destructor
  // would delete the new owner's socket file.
  other.path_.clear();
}

LocalListener::~LocalListener() {
  close_descriptor(fd_);
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
}

// Waits for one connection. An interrupting signal or a peer that gave up before being accepted
// only leads to another wait; other errors are returned.
std::expected<LocalStream, SocketError> LocalListener::accept() {
  for (;;) {
    LocalStream peer(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.fd_ >= 0) return peer;
    if (errno != EINTR && errno != ECONNABORTED) return std::unexpected(step_failed("accept"));
  }
}

// Makes an accept waiting in another thread fail with EINVAL, which it does not retry. The
// descriptor stays open until the destructor, so its number cannot be reused under that thread.
void LocalListener::shut_down() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace tarvelix::platform

// Named pipes as Unix stream sockets in a folder of our own user's.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/linux/peer_user.h"
#include "platform/linux/socket_timeout.h"
#include "platform/linux/unix_pipe_connection.h"
#include "platform/linux/unix_socket_pipes.h"
#include "platform/linux/windows_error_from_errno.h"
#include "platform/pipes.h"
#include "platform/private_folder.h"

namespace tarvelix::platform {
namespace {

constexpr std::string_view kLocalPipePrefix = "\\\\.\\pipe\\";

// NAME of \\.\pipe\NAME, when it can be a file name.
std::optional<std::string> socket_name_of(std::string_view pipe) {
  if (!pipe.starts_with(kLocalPipePrefix)) return std::nullopt;
  const std::string name(pipe.substr(kLocalPipePrefix.size()));
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

std::unexpected<PipeConnectError> failed(PipeConnectError::Step step, WindowsError error) {
  return std::unexpected(PipeConnectError{step, error});
}

class UnixSocketPipes final : public Pipes {
 public:
  explicit UnixSocketPipes(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::expected<std::unique_ptr<PipeConnection>, PipeConnectError> connect(std::string_view name,
                                                                           std::chrono::milliseconds wait) override {
    using Step = PipeConnectError::Step;
    const auto socket_name = socket_name_of(name);
    if (!socket_name) return failed(Step::wait, windows_errors::invalid_name);
    // No folder (no runtime folder for this login): no pipe can exist.
    if (folder_.empty()) return failed(Step::wait, windows_errors::file_not_found);
    // Only a folder that no other user can write to guards the socket file.
    if (!ensure_private_folder(folder_) || !check_closed_to_others(folder_)) {
      return failed(Step::open, windows_errors::access_denied);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder_ / *socket_name).string();
    if (path.size() >= sizeof(address.sun_path)) return failed(Step::wait, windows_errors::filename_too_long);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return failed(Step::open, windows_error_from_errno(errno, ErrnoContext::file));
    // A connect waits for room in the listener's queue (a free instance) at
    // most the send time limit; zero would mean no limit.
    const auto limit = std::max(wait, std::chrono::milliseconds(1));
    if (!set_socket_timeout(socket.get(), SO_SNDTIMEO, limit)) {
      return failed(Step::open, windows_error_from_errno(errno, ErrnoContext::file));
    }
    int connected;
    do {
      connected = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
      switch (errno) {
        case ENOENT:
        case ECONNREFUSED:
        case ENOTDIR: return failed(Step::wait, windows_errors::file_not_found);
        case EAGAIN:
        case EINPROGRESS: return failed(Step::wait, windows_errors::sem_timeout);
        default: return failed(Step::open, windows_error_from_errno(errno, ErrnoContext::file));
      }
    }
    if (!socket_peer_is_our_user(socket.get())) return failed(Step::open, windows_errors::access_denied);
    auto connection = make_unix_pipe_connection(std::move(socket));
    if (!connection) return failed(Step::open, windows_errors::not_enough_memory);
    return std::move(*connection);
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace

std::shared_ptr<Pipes> make_unix_socket_pipes(std::filesystem::path folder) {
  return std::make_shared<UnixSocketPipes>(std::move(folder));
}

}  // namespace tarvelix::platform

#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/decode.h"
#include "core/thread.h"

namespace tarvelix::shell {
namespace {

constexpr std::size_t kMaxMessageBytes = 1 << 20;

std::string os_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return std::unexpected("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::string encode_start(const SecondStart& start) {
  core::Json message = core::Json::object();
  message["args"] = start.arguments;
  message["cwd"] = start.working_directory;
  return core::to_json_text(message) + "\n";
}

std::optional<SecondStart> decode_start(std::string_view text) {
  auto message = core::parse_json(text);
  if (!message || !message->is_object()) return std::nullopt;
  auto arguments = core::decode::text_list(message->value("args", core::Json()));
  auto cwd = core::decode::text(message->value("cwd", core::Json()));
  if (!arguments || !cwd) return std::nullopt;
  return SecondStart{std::move(*arguments), std::move(*cwd)};
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Hands the start over; false when no instance listens at `path`.
std::expected<bool, std::string> hand_over(const sockaddr_un& address, const SecondStart& start) {
  Socket client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.fd() < 0) return std::unexpected(os_error("socket"));
  if (::connect(client.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return false;
    return std::unexpected(os_error("connect"));
  }
  if (!write_all(client.fd(), encode_start(start))) return std::unexpected(os_error("send"));
  return true;
}

bool peer_is_our_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::geteuid();
}

std::optional<std::string> read_message(int fd) {
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::string message;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got == 0) return message;
    if (got < 0 || message.size() + static_cast<std::size_t>(got) > kMaxMessageBytes) return std::nullopt;
    message.append(buffer, static_cast<std::size_t>(got));
  }
}

// The listening side: lives as long as the plugin, i.e. the shell.
class Listener {
 public:
  explicit Listener(Socket socket, std::filesystem::path path) : socket_(std::move(socket)), path_(std::move(path)) {}
  ~Listener() {
    stopping_ = true;
    ::shutdown(socket_.fd(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  std::expected<void, std::string> start(Shell& app, SecondInstanceCallback on_second_instance) {
    auto thread = core::spawn_thread({.name = "single-instance", .stack_size = 0},
                                     [this, &app, callback = std::move(on_second_instance)] { serve(app, callback); });
    if (!thread) return std::unexpected(thread.error());
    thread_ = std::move(*thread);
    return {};
  }

 private:
  void serve(Shell& app, const SecondInstanceCallback& callback) {
    while (!stopping_) {
      Socket peer(::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
      if (peer.fd() < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      if (!peer_is_our_user(peer.fd())) continue;
      auto message = read_message(peer.fd());
      if (!message) continue;
      auto start = decode_start(*message);
      if (!start) continue;
      app.run_on_main_thread([&app, callback, start = std::move(*start)] { callback(app, start); });
    }
  }

  Socket socket_;
  std::filesystem::path path_;
  std::atomic<bool> stopping_{false};
  std::jthread thread_;
};

std::expected<Socket, std::string> listen_at(const sockaddr_un& address, const std::filesystem::path& path) {
  Socket server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.fd() < 0) return std::unexpected(os_error("socket"));
  // The socket file is made with no access for others from the start.
  const mode_t previous = ::umask(0177);
  const int bound = ::bind(server.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  ::umask(previous);
  if (bound != 0) return std::unexpected(os_error("bind " + path.string()));
  if (::listen(server.fd(), 8) != 0) return std::unexpected(os_error("listen"));
  return server;
}

// A private folder for the socket: created 0700, refused when another user
// owns it or others may enter it.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("cannot create " + folder.string() + ": " + error.message());
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::unexpected(os_error("stat " + folder.string()));
  if (info.st_uid != ::geteuid()) return std::unexpected(folder.string() + " belongs to another user");
  if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(os_error("chmod " + folder.string()));
  }
  return {};
}

// An exclusive lock on `path`, held while the returned socket lives.
std::expected<Socket, std::string> take_turn(const std::string& path) {
  Socket lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.fd() < 0) return std::unexpected(os_error("open " + path));
  while (::flock(lock.fd(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(os_error("flock " + path));
  }
  return lock;
}

}  // namespace

std::expected<std::filesystem::path, std::string> single_instance_socket_path(const Shell& app) {
  std::filesystem::path folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    folder = runtime;
  } else {
    auto data = app.resolve_path(BaseDirectory::AppLocalData);
    if (!data) return std::unexpected(data.error());
    folder = *data / "run";
  }
  if (auto ready = ensure_private_folder(folder); !ready) return std::unexpected(ready.error());
  return folder / (app.config().identifier + ".sock");
}

Plugin single_instance_plugin(SecondStart own_start, SecondInstanceCallback on_second_instance) {
  auto listener = std::make_shared<std::unique_ptr<Listener>>();
  Plugin plugin;
  plugin.name = "single-instance";
  plugin.options = nullptr;
  plugin.start = [listener, own_start = std::move(own_start),
                  callback = std::move(on_second_instance)](Shell& app) -> std::expected<std::optional<int>, std::string> {
    auto path = single_instance_socket_path(app);
    if (!path) return std::unexpected(path.error());
    auto address = socket_address(*path);
    if (!address) return std::unexpected(address.error());
    // Starts that race each other take turns, so exactly one listens; a
    // socket file left by an instance that died is replaced.
    auto turn = take_turn(path->string() + ".lock");
    if (!turn) return std::unexpected(turn.error());
    auto handed = hand_over(*address, own_start);
    if (!handed) return std::unexpected(handed.error());
    if (*handed) return std::optional<int>(0);
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
    auto server = listen_at(*address, *path);
    if (!server) return std::unexpected(server.error());
    *listener = std::make_unique<Listener>(std::move(*server), *path);
    if (auto started = (*listener)->start(app, callback); !started) return std::unexpected(started.error());
    return std::optional<int>{};
  };
  return plugin;
}

}  // namespace tarvelix::shell

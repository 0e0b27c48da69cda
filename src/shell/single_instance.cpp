#include "shell/single_instance.h"

#include <atomic>
#include <chrono>

#include "core/decode.h"
#include "core/thread.h"
#include "platform/private_folder.h"
#include "platform/sockets/local_socket.h"

namespace tarvelix::shell {
namespace {

constexpr std::size_t kMaxMessageBytes = 1 << 20;
constexpr std::chrono::seconds kMessageWait{2};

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

// Hands the start over; false when no instance listens at `path`.
std::expected<bool, std::string> hand_over(const std::filesystem::path& path, const SecondStart& start) {
  auto client = platform::LocalStream::connect(path);
  if (!client) return std::unexpected(client.error().message);
  if (!*client) return false;
  if (auto sent = (*client)->send_all(encode_start(start)); !sent) return std::unexpected(sent.error().message);
  return true;
}

// The listening side: lives as long as the plugin, i.e. the shell.
class Listener {
 public:
  explicit Listener(platform::LocalListener socket) : socket_(std::move(socket)) {}
  ~Listener() {
    stopping_ = true;
    socket_.shut_down();
    if (thread_.joinable()) thread_.join();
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
      auto peer = socket_.accept();
      if (!peer) return;
      if (!peer->peer_is_our_user()) continue;
      auto message = peer->receive_all(kMaxMessageBytes, kMessageWait);
      if (!message) continue;
      auto start = decode_start(*message);
      if (!start) continue;
      app.run_on_main_thread([&app, callback, start = std::move(*start)] { callback(app, start); });
    }
  }

  platform::LocalListener socket_;
  std::atomic<bool> stopping_{false};
  std::jthread thread_;
};

}  // namespace

std::expected<std::filesystem::path, std::string> single_instance_socket_path(const Shell& app) {
  std::filesystem::path folder;
  if (auto runtime = app.resolve_path(BaseDirectory::runtime)) {
    // Our own subfolder: the runtime folder itself belongs to the host.
    folder = *runtime / app.config().identifier;
  } else {
    auto data = app.resolve_path(BaseDirectory::app_local_data);
    if (!data) return std::unexpected(data.error());
    folder = *data / "run";
  }
  if (auto ready = platform::ensure_private_folder(folder); !ready) return std::unexpected(ready.error());
  if (auto closed = platform::check_closed_to_others(folder); !closed) return std::unexpected(closed.error());
  return folder / (app.config().identifier + ".sock");
}

Plugin single_instance_plugin(SecondStart own_start, SecondInstanceCallback on_second_instance) {
  auto listener = std::make_shared<std::unique_ptr<Listener>>();
  Plugin plugin;
  plugin.name = "single-instance";
  plugin.options = nullptr;
  plugin.start = [listener, own_start = std::move(own_start), callback = std::move(on_second_instance)](
                     Shell& app) -> std::expected<std::optional<int>, std::string> {
    auto path = single_instance_socket_path(app);
    if (!path) return std::unexpected(path.error());
    // Starts that race each other take turns, so exactly one listens; a
    // socket file left by an instance that died is replaced.
    auto turn = platform::ExclusiveFileLock::acquire(path->string() + ".lock");
    if (!turn) return std::unexpected(turn.error());
    auto handed = hand_over(*path, own_start);
    if (!handed) return std::unexpected(handed.error());
    if (*handed) return std::optional<int>(0);
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
    auto server = platform::LocalListener::listen(*path);
    if (!server) return std::unexpected(server.error().message);
    *listener = std::make_unique<Listener>(std::move(*server));
    if (auto started = (*listener)->start(app, callback); !started) return std::unexpected(started.error());
    return std::optional<int>{};
  };
  return plugin;
}

}  // namespace tarvelix::shell

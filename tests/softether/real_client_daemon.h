#pragma once
// The Debian SoftEther VPN client daemon (or the VPN server), started for a
// test inside its own network namespace (loopback only) or the test
// program's own one, and its own mount namespace (its state folders are
// folders of the test), and stopped by its pid.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvelix::test_support {

struct DaemonOptions {
  // The VPN server in place of the client.
  bool server = false;
  // Joins the caller's network namespace instead of making one: for a test
  // program in a namespace of its own (tarvelix_test_network_namespace)
  // whose threads all reach the daemon on 127.0.0.1.
  bool caller_network = false;
};

class RealClientDaemon {
 public:
  // Why the daemon cannot run here, or nothing when it can.
  static std::optional<std::string> unavailable_reason(const DaemonOptions& options = {});

  // `state` receives lib/softether (its configuration folder, which the
  // caller may seed beforehand), log and run.
  static std::expected<RealClientDaemon, std::string> start(const std::filesystem::path& state,
                                                            const DaemonOptions& options = {});

  RealClientDaemon(RealClientDaemon&& other) noexcept;
  RealClientDaemon& operator=(RealClientDaemon&&) = delete;
  ~RealClientDaemon();

  // Runs `work` on a thread inside the daemon's network namespace, where
  // 127.0.0.1 is the daemon's loopback. An error when it cannot join.
  std::optional<std::string> run_in_namespace(const std::function<void()>& work) const;

  // Runs a program (absolute path first) in the caller's namespaces and
  // returns its exit code, or -1. For setup the library does not cover.
  static int run_program(const std::vector<std::string>& argv);

  // Moves this process into a mount namespace of its own (the first time)
  // and binds `source` over `target` there, so no mount of the machine
  // changes. An error when it cannot.
  static std::optional<std::string> bind_privately(const std::filesystem::path& source,
                                                   const std::filesystem::path& target);
  static void unbind(const std::filesystem::path& target);

  // SIGTERM, then SIGKILL if it does not end within a few seconds.
  void stop();

  std::filesystem::path config_file() const { return state_ / "lib" / "softether" / "vpn_client.config"; }
  // The daemon's output and the tails of its own log files.
  std::string log_text() const;

 private:
  RealClientDaemon(pid_t pid, std::filesystem::path state) : pid_(pid), state_(std::move(state)) {}
  pid_t pid_ = -1;
  std::filesystem::path state_;
};

}  // namespace tarvelix::test_support

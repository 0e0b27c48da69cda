#pragma once
// Links and routes made with ip(8) for a test that runs in a network
// namespace of its own (see tests/platform/CMakeLists.txt): never use these
// in the machine's namespace.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

extern char** environ;

namespace tarvelix::test_support {

// Runs `ip` with these arguments (no shell); its standard output when it
// exits with 0, else nothing.
inline std::optional<std::string> ip_output(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "ip");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t child = 0;
  const bool started = ::posix_spawnp(&child, "ip", &actions, nullptr, argv.data(), environ) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; started && (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    else if (errno != EINTR) break;
  }
  ::close(out[0]);
  if (!started) return std::nullopt;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// Runs `ip` with these arguments (no shell); true when it exits with 0.
inline bool run_ip(std::vector<std::string> arguments) { return ip_output(std::move(arguments)).has_value(); }

// A link as `ip -j link show dev NAME` reports it: its alias (empty when
// none) and whether it is set up; both empty when ip fails.
struct IpLink {
  std::string alias;
  bool up = false;

  friend bool operator==(const IpLink&, const IpLink&) = default;
};

inline IpLink ip_link(const std::string& name) {
  const auto text = ip_output({"-j", "link", "show", "dev", name});
  const auto links = core::Json::parse(text.value_or("[{}]"), nullptr, false);
  if (!links.is_array() || links.empty()) return {};
  const auto& link = links.at(0);
  const auto flags = link.value("flags", core::Json::array());
  return {link.value("ifalias", ""), std::find(flags.begin(), flags.end(), core::Json("UP")) != flags.end()};
}

// A veth pair, both ends set up; deleted (both ends) when it goes.
class VethPair {
 public:
  VethPair(std::string name, std::string peer) : name_(std::move(name)) {
    made_ = run_ip({"link", "add", name_, "type", "veth", "peer", "name", peer}) &&
            run_ip({"link", "set", name_, "up"}) && run_ip({"link", "set", peer, "up"});
  }
  ~VethPair() { run_ip({"link", "del", name_}); }
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;

  bool made() const { return made_; }

 private:
  std::string name_;
  bool made_ = false;
};

}  // namespace tarvelix::test_support

#pragma once
// Links and routes made with ip(8) for a test that runs in a network
// namespace of its own (see tests/platform/CMakeLists.txt): never use these
// in the machine's namespace.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

extern char** environ;

namespace tarvelix::test_support {

// Runs `ip` with these arguments (no shell), its output to `output_fd`
// when given; true when it exits with 0.
inline bool spawn_ip(std::vector<std::string> arguments, int output_fd = -1) {
  arguments.insert(arguments.begin(), "ip");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (output_fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, "ip", &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool run_ip(std::vector<std::string> arguments) { return spawn_ip(std::move(arguments)); }

// What `ip` with these arguments prints; nullopt when it fails.
inline std::optional<std::string> ip_output(std::vector<std::string> arguments) {
  FILE* output = std::tmpfile();
  if (output == nullptr) return std::nullopt;
  const bool ran = spawn_ip(std::move(arguments), ::fileno(output));
  std::string text;
  std::rewind(output);
  for (int c; (c = std::fgetc(output)) != EOF;) text += static_cast<char>(c);
  std::fclose(output);
  if (!ran) return std::nullopt;
  return text;
}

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

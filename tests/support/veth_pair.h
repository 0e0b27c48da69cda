#pragma once
// Links and routes made with ip(8) for a test that runs in a network
// namespace of its own (see tests/platform/CMakeLists.txt): never use these
// in the machine's namespace.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace tarvelix::test_support {

// Runs `ip` with these arguments (no shell); true when it exits with 0.
inline bool run_ip(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "ip");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawnp(&child, "ip", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

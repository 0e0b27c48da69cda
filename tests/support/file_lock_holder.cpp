#include "support/file_lock_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tarvelix::test_support {

FileLockHolder::FileLockHolder(const std::filesystem::path& file) {
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  // Says "held" once the lock is taken, then waits for its input to close.
  std::vector<std::string> arguments = {"flock", "--exclusive", file.string(), "sh", "-c", "echo held && exec cat"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const bool started = ::posix_spawnp(&pid_, "flock", &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  in_fd_ = input[1];
  if (!started) pid_ = -1;
  char said[5] = {};
  std::size_t got = 0;
  while (started && got < 4) {
    pollfd readable{.fd = output[0], .events = POLLIN, .revents = 0};
    if (::poll(&readable, 1, 10'000) <= 0) break;
    const ssize_t read = ::read(output[0], said + got, 4 - got);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  ::close(output[0]);
  holds_ = std::string(said) == "held";
}

FileLockHolder::~FileLockHolder() { let_go(); }

void FileLockHolder::let_go() {
  if (in_fd_ >= 0) ::close(std::exchange(in_fd_, -1));
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  holds_ = false;
}

}  // namespace tarvelix::test_support

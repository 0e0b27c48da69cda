#include "support/sqlite_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace tarvelix::test_support {
namespace {

struct Spawned {
  pid_t pid = -1;
  int in_fd = -1;   // the shell's standard input
  int out_fd = -1;  // its standard output and error
};

Spawned spawn_sqlite3(const std::vector<std::string>& arguments) {
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("sqlite3"));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  Spawned spawned;
  const int failed = ::posix_spawnp(&spawned.pid, "sqlite3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  if (failed != 0) {
    ::close(input[1]);
    ::close(output[0]);
    throw std::runtime_error("cannot start sqlite3");
  }
  spawned.in_fd = input[1];
  spawned.out_fd = output[0];
  return spawned;
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the shell wrote within `limit` (a negative one: no limit); false when
// it closed its output.
bool read_some(int fd, std::string& into, std::chrono::milliseconds limit) {
  pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
  if (::poll(&readable, 1, static_cast<int>(limit.count())) <= 0) return true;
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(got));
  return true;
}

void write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throw std::runtime_error("writing to sqlite3 failed");
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace

bool sqlite3_installed() { return std::system("command -v sqlite3 >/dev/null 2>&1") == 0; }

ShellRun run_sqlite3(const std::filesystem::path& database, const std::string& sql, bool read_only) {
  // As the session does: a reader of a live store waits out the moments the
  // host's checkpoints keep new readers off, as any program reading it should.
  std::vector<std::string> arguments{"-cmd", ".timeout 10000"};
  if (read_only) arguments.push_back("-readonly");
  arguments.push_back(database.string());
  arguments.push_back(sql);
  const Spawned shell = spawn_sqlite3(arguments);
  ::close(shell.in_fd);
  ShellRun run;
  // Until the shell closes its output, however long a busy machine takes.
  while (read_some(shell.out_fd, run.output, std::chrono::milliseconds(-1))) {
  }
  ::close(shell.out_fd);
  run.exit_code = wait_for_exit(shell.pid);
  return run;
}

SqliteSession::SqliteSession(const std::filesystem::path& database) {
  const Spawned shell = spawn_sqlite3({database.string()});
  pid_ = shell.pid;
  in_fd_ = shell.in_fd;
  out_fd_ = shell.out_fd;
  write_all(in_fd_, ".timeout 10000\n");
}

SqliteSession::~SqliteSession() {
  ::close(in_fd_);  // the end of its input ends the shell
  ::close(out_fd_);
  wait_for_exit(pid_);
}

bool SqliteSession::run(const std::string& sql, std::chrono::milliseconds limit) {
  // The shell answers statements in order: once it prints the mark, it has
  // run everything before it.
  const std::string mark = "session-mark-" + std::to_string(++marks_);
  write_all(in_fd_, sql + "\nSELECT '" + mark + "';\n");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (output_.find(mark + "\n") == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(out_fd_, output_, left)) return false;
  }
  return true;
}

}  // namespace tarvelix::test_support

#include "platform/linux/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/pidfd.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/windows_error_from_errno.h"

namespace tarvelix::platform::linux_host {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, WindowsError> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    return std::unexpected(windows_error_from_errno(errno, ErrnoContext::process));
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool valid_request(const RunRequest& request) {
  return request.program.starts_with('/') && !holds_nul(request.program) &&
         std::ranges::none_of(request.arguments, holds_nul);
}

void make_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads whatever is ready; false once every writer has closed the pipe.
bool read_available(int fd, std::string& text) {
  std::array<char, 65536> buffer;
  while (true) {
    const auto size = ::read(fd, buffer.data(), buffer.size());
    if (size > 0) {
      text.append(buffer.data(), static_cast<std::size_t>(size));
    } else if (size == 0) {
      return false;
    } else if (errno != EINTR) {
      return errno == EAGAIN;
    }
  }
}

// A program that stops reading closes its input; writing then must fail
// with EPIPE without the SIGPIPE that would end the host.
ssize_t write_without_sigpipe(int fd, std::string_view data) {
  sigset_t pipe_signal;
  sigset_t previous;
  ::sigemptyset(&pipe_signal);
  ::sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  sigset_t pending;
  ::sigpending(&pending);
  const bool was_pending = ::sigismember(&pending, SIGPIPE) == 1;
  const auto written = ::write(fd, data.data(), data.size());
  const int error = errno;
  if (written < 0 && error == EPIPE && !was_pending) {
    const timespec no_wait{};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

class SpawnSettings {
 public:
  SpawnSettings(int input, int output, int error_output) {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions_, error_output, STDERR_FILENO);
    ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&attributes_, 0);
    sigset_t signals;
    ::sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&attributes_, &signals);
    ::sigfillset(&signals);
    ::posix_spawnattr_setsigdefault(&attributes_, &signals);
  }
  ~SpawnSettings() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// The running child and the parent's ends of its pipes.
struct Child {
  pid_t pid;
  UniqueFd pidfd;
  UniqueFd output;
  UniqueFd error_output;
  UniqueFd input;
};

std::expected<Child, WindowsError> spawn_child(const RunRequest& request) {
  auto output = make_pipe();
  if (!output) return std::unexpected(output.error());
  auto error_output = make_pipe();
  if (!error_output) return std::unexpected(error_output.error());
  Pipe input;
  if (request.stdin_text) {
    auto pipe = make_pipe();
    if (!pipe) return std::unexpected(pipe.error());
    input = *std::move(pipe);
  } else {
    input.read.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!input.read) return std::unexpected(windows_error_from_errno(errno, ErrnoContext::process));
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const auto& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const SpawnSettings settings(input.read.get(), output->write.get(), error_output->write.get());
  pid_t pid = 0;
  if (const int error = ::posix_spawn(&pid, request.program.c_str(), settings.actions(), settings.attributes(),
                                      argv.data(), environ)) {
    return std::unexpected(windows_error_from_errno(error, ErrnoContext::process));
  }
  // Our own child keeps its id until it is reaped, so this holds the right process.
  UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd) {
    const int error = errno;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(windows_error_from_errno(error, ErrnoContext::process));
  }
  return Child{pid, std::move(pidfd), std::move(output->read), std::move(error_output->read), std::move(input.write)};
}

// Feeds the input and collects the output until the program has exited and
// its output is closed, or until the deadline. True when the deadline came
// while the program was still running.
std::expected<bool, WindowsError> exchange(Child& child, std::string_view input,
                                           std::optional<Clock::time_point> deadline, RunResult& result) {
  for (const auto& fd : {&child.output, &child.error_output, &child.input}) {
    if (*fd) make_nonblocking(fd->get());
  }
  if (input.empty()) child.input.reset();
  bool exited = false;
  while (!exited || child.output || child.error_output) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        ::kill(-child.pid, SIGKILL);
        for (const auto& [fd, text] :
             {std::pair{&child.output, &result.stdout_text}, std::pair{&child.error_output, &result.stderr_text}}) {
          if (*fd) read_available(fd->get(), *text);
        }
        return !exited;
      }
      timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
    }
    std::array<pollfd, 4> items{};
    std::size_t count = 0;
    // A closed descriptor is -1, which poll skips.
    const auto watch = [&](int fd, short events) { items[count++] = {.fd = fd, .events = events, .revents = 0}; };
    watch(child.output.get(), POLLIN);
    watch(child.error_output.get(), POLLIN);
    watch(child.input.get(), POLLOUT);
    watch(exited ? -1 : child.pidfd.get(), POLLIN);
    if (::poll(items.data(), count, timeout) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(windows_error_from_errno(errno, ErrnoContext::process));
    }
    if (items[0].revents && !read_available(child.output.get(), result.stdout_text)) {
      child.output.reset();
    }
    if (items[1].revents && !read_available(child.error_output.get(), result.stderr_text)) {
      child.error_output.reset();
    }
    if (items[2].revents) {
      const auto written = write_without_sigpipe(child.input.get(), input);
      if (written >= 0) input.remove_prefix(static_cast<std::size_t>(written));
      if (input.empty() || (written < 0 && errno != EAGAIN && errno != EINTR)) child.input.reset();
    }
    if (items[3].revents) exited = true;
  }
  return false;
}

// The reaper thread fills in the status; the pidfd keeps signals from
// reaching a later process that was given the same id.
struct ChildStatus {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<int> status;
};

class DetachedChild final : public StartedProcess {
 public:
  DetachedChild(pid_t pid, UniqueFd pidfd, std::shared_ptr<ChildStatus> status)
      : pid_(pid), pidfd_(std::move(pidfd)), status_(std::move(status)) {}
  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }

  std::expected<std::optional<std::uint32_t>, WindowsError> exit_code() override {
    std::lock_guard lock(status_->mutex);
    if (!status_->status) return std::nullopt;
    const int status = *status_->status;
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (terminated_with_ && WTERMSIG(status) == SIGKILL) return *terminated_with_;
    return static_cast<std::uint32_t>(128 + WTERMSIG(status));
  }

  std::expected<void, WindowsError> terminate(std::uint32_t code) override {
    {
      std::lock_guard lock(status_->mutex);
      if (status_->status) return {};
      terminated_with_ = code;
    }
    if (send_signal_through_pidfd(pidfd_.get(), SIGKILL) == 0 || errno == ESRCH) return {};
    return std::unexpected(windows_error_from_errno(errno, ErrnoContext::process));
  }

  std::expected<void, WindowsError> wait() override {
    std::unique_lock lock(status_->mutex);
    status_->ended.wait(lock, [&] { return status_->status.has_value(); });
    return {};
  }

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  std::shared_ptr<ChildStatus> status_;
  std::optional<std::uint32_t> terminated_with_;  // under status_->mutex
};

}  // namespace

std::expected<std::unique_ptr<StartedProcess>, WindowsError> start_program(const std::string& program) {
  if (!valid_request(RunRequest{.program = program})) return std::unexpected(windows_errors::invalid_parameter);
  UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return std::unexpected(windows_error_from_errno(errno, ErrnoContext::process));
  std::array<char*, 2> argv{const_cast<char*>(program.c_str()), nullptr};
  const SpawnSettings settings(null.get(), null.get(), null.get());
  pid_t pid = 0;
  if (const int error =
          ::posix_spawn(&pid, program.c_str(), settings.actions(), settings.attributes(), argv.data(), environ)) {
    return std::unexpected(windows_error_from_errno(error, ErrnoContext::process));
  }
  // Opened before the reaper runs, so it still names this child.
  UniqueFd pidfd(open_pidfd(pid));
  auto status = std::make_shared<ChildStatus>();
  // Whoever holds the result may let go at once; the child is still reaped.
  std::thread([pid, status] {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(status->mutex);
    status->status = raw;
    status->ended.notify_all();
  }).detach();
  return std::make_unique<DetachedChild>(pid, std::move(pidfd), std::move(status));
}

std::expected<RunResult, WindowsError> run_program(const RunRequest& request) {
  if (!valid_request(request)) return std::unexpected(windows_errors::invalid_parameter);
  std::optional<Clock::time_point> deadline;
  if (request.time_limit) deadline = Clock::now() + *request.time_limit;
  auto child = spawn_child(request);
  if (!child) return std::unexpected(child.error());

  RunResult result;
  const auto timed_out = exchange(*child, request.stdin_text.value_or(""), deadline, result);
  if (!timed_out) ::kill(-child->pid, SIGKILL);
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!timed_out) return std::unexpected(timed_out.error());
  result.timed_out = *timed_out;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace tarvelix::platform::linux_host

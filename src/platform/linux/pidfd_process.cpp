#include "platform/linux/pidfd_process.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/linux/pidfd.h"
#include "platform/linux/proc_snapshot.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/windows_error_from_errno.h"

namespace tarvelix::platform::linux_host {
namespace {

// Waits for the pidfd to become readable, which it does when the process exits.
std::expected<bool, WindowsError> wait_for_pidfd(int pidfd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd item{.fd = pidfd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&item, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30)));
    if (ready > 0) return true;
    if (ready == 0) {
      if (left.count() <= 0) return false;
      continue;
    }
    if (errno != EINTR) return std::unexpected(windows_error_from_errno(errno, ErrnoContext::process));
  }
}

class PidfdProcess final : public ProcessHandle {
 public:
  PidfdProcess(std::uint32_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  std::uint32_t pid() const override { return pid_; }

  // An exited process cannot be ended; Windows answers access denied then.
  // The kernel accepts a signal to a process that has exited but was not
  // reaped yet, so the exit is checked first.
  std::expected<void, WindowsError> terminate() override {
    const auto exited = wait_for_pidfd(pidfd_.get(), std::chrono::milliseconds(0));
    if (!exited) return std::unexpected(exited.error());
    if (*exited) return std::unexpected(windows_errors::access_denied);
    if (send_signal_through_pidfd(pidfd_.get(), SIGKILL) == 0) return {};
    if (errno == ESRCH) return std::unexpected(windows_errors::access_denied);
    return std::unexpected(windows_error_from_errno(errno, ErrnoContext::process));
  }

  std::expected<bool, WindowsError> wait_for_exit(std::chrono::milliseconds limit) override {
    return wait_for_pidfd(pidfd_.get(), limit);
  }

 private:
  const std::uint32_t pid_;
  const UniqueFd pidfd_;
};

}  // namespace

std::expected<std::unique_ptr<ProcessHandle>, WindowsError> open_pidfd_process(const ProcessEntry& entry) {
  constexpr auto largest_pid = static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max());
  if (entry.pid == 0 || entry.pid > largest_pid) {
    return std::unexpected(windows_errors::invalid_parameter);
  }
  const auto pid = static_cast<pid_t>(entry.pid);
  UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd) {
    // ESRCH: no such process; EINVAL: a thread that does not lead its process.
    if (errno == ESRCH || errno == EINVAL) {
      return std::unexpected(windows_errors::invalid_parameter);
    }
    return std::unexpected(windows_error_from_errno(errno, ErrnoContext::process));
  }
  // The pidfd holds whichever process had the id when it was opened. While
  // that process is still running afterwards, /proc/PID is that process
  // too, so its start time says whether it is the snapshot's process.
  const auto start_time = read_start_time(pid);
  const auto exited = wait_for_pidfd(pidfd.get(), std::chrono::milliseconds(0));
  if (!exited) return std::unexpected(exited.error());
  if (!start_time || *start_time != entry.start_time || *exited) {
    return std::unexpected(windows_errors::invalid_parameter);
  }
  return std::make_unique<PidfdProcess>(entry.pid, std::move(pidfd));
}

}  // namespace tarvelix::platform::linux_host

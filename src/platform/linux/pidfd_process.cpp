#include "platform/linux/pidfd_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/linux/errno_error.h"
#include "platform/linux/proc_snapshot.h"
#include "platform/linux/unique_fd.h"

namespace tarvelix::platform::linux_host {
namespace {

// Waits for the pidfd to become readable, which it does when the process exits.
std::expected<bool, WindowsError> wait_for_pidfd(int pidfd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd item{.fd = pidfd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(
        &item, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30)));
    if (ready > 0) return true;
    if (ready == 0) {
      if (left.count() <= 0) return false;
      continue;
    }
    if (errno != EINTR) return std::unexpected(windows_error_from_errno(errno));
  }
}

class PidfdProcess final : public ProcessHandle {
 public:
  PidfdProcess(std::uint32_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  std::uint32_t pid() const override { return pid_; }

  std::expected<void, WindowsError> terminate() override {
    if (::pidfd_send_signal(pidfd_.get(), SIGKILL, nullptr, 0) == 0) return {};
    // An exited process cannot be ended; Windows answers access denied too.
    if (errno == ESRCH) return std::unexpected(windows_errors::access_denied);
    return std::unexpected(windows_error_from_errno(errno));
  }

  std::expected<bool, WindowsError> wait_for_exit(std::chrono::milliseconds limit) override {
    return wait_for_pidfd(pidfd_.get(), limit);
  }

 private:
  const std::uint32_t pid_;
  const UniqueFd pidfd_;
};

}  // namespace

std::expected<std::unique_ptr<ProcessHandle>, WindowsError> open_pidfd_process(
    const ProcessEntry& entry) {
  constexpr auto largest_pid = static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max());
  if (entry.pid == 0 || entry.pid > largest_pid) {
    return std::unexpected(windows_errors::invalid_parameter);
  }
  const auto pid = static_cast<pid_t>(entry.pid);
  UniqueFd pidfd(::pidfd_open(pid, 0));
  if (!pidfd) {
    // ESRCH: no such process; EINVAL: a thread that does not lead its process.
    if (errno == ESRCH || errno == EINVAL) {
      return std::unexpected(windows_errors::invalid_parameter);
    }
    return std::unexpected(windows_error_from_errno(errno));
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

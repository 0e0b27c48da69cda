#include "platform/linux/sandbox_update_turns.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace tarvelix::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// flock has no time limit of its own, so the lock is tried this often.
constexpr std::chrono::milliseconds kRetryPause{20};

}  // namespace

UpdateTurns::Turn::Turn(Turn&& other) noexcept
    : turns_(std::exchange(other.turns_, nullptr)), file_(std::exchange(other.file_, nullptr)) {}

UpdateTurns::Turn::~Turn() {
  if (turns_ == nullptr) return;
  std::lock_guard lock(turns_->mutex_);
  turns_->pass_on(*file_);
}

void UpdateTurns::pass_on(File& file) {
  file.taken = false;
  file.changed.notify_all();
}

SteadyClock::time_point UpdateTurns::give_up_at(const File& file, SteadyClock::time_point start) const {
  const auto own = start + wait_limit_;
  return file.held_since ? std::min(own, *file.held_since + wait_limit_) : own;
}

std::expected<UpdateTurns::Taken, WindowsError> UpdateTurns::take(
    const std::string& key, const std::function<std::expected<std::optional<UniqueFd>, WindowsError>()>& try_lock) {
  const auto start = SteadyClock::now();
  std::unique_lock lock(mutex_);
  File& file = files_[key];
  // A hold met long ago, with no try since, says nothing of the lock now.
  if (file.held_since && start - file.last_seen_held > wait_limit_) file.held_since.reset();
  while (file.taken) {
    const auto until = give_up_at(file, start);
    if (SteadyClock::now() >= until) return std::unexpected(windows_errors::sharing_violation);
    file.changed.wait_until(lock, until);
  }
  file.taken = true;
  while (true) {
    lock.unlock();
    auto locked = try_lock();
    lock.lock();
    if (!locked) {
      pass_on(file);
      return std::unexpected(locked.error());
    }
    if (*locked) {
      file.held_since.reset();
      return Taken{Turn(*this, file), *std::move(*locked)};
    }
    const auto now = SteadyClock::now();
    if (!file.held_since || now - file.last_seen_held > wait_limit_) {
      file.held_since = now;
      file.changed.notify_all();  // the calls behind give up sooner now
    }
    file.last_seen_held = now;
    const auto until = give_up_at(file, start);
    if (now >= until) {
      pass_on(file);
      return std::unexpected(windows_errors::sharing_violation);
    }
    lock.unlock();
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(kRetryPause, until - now));
    lock.lock();
  }
}

}  // namespace tarvelix::platform

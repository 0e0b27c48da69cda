#pragma once
// This process's turns at updating a file, with a bound on the wait for one.
// Calls of ours take turns in memory; the one whose turn it is tries the
// lock that other processes take too, again and again until the bound.
// Another program that keeps that lock is waited out once, not once a call:
// while our tries keep finding it held (no gap between them longer than the
// bound), every call gives up at the bound after the first of them, so a
// queue of calls behind a file held elsewhere all answer within about the
// bound of the first, however long the queue.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/unique_fd.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

class UpdateTurns {
  struct File;

 public:
  explicit UpdateTurns(std::chrono::milliseconds wait_limit) : wait_limit_(wait_limit) {}

  // A taken turn; it passes on as it goes.
  class Turn {
   public:
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    friend class UpdateTurns;
    Turn(UpdateTurns& turns, File& file) : turns_(&turns), file_(&file) {}
    UpdateTurns* turns_;
    File* file_;
  };

  struct Taken {
    Turn turn;
    UniqueFd lock_file;
  };

  // Takes the turn at `key`, then the lock `try_lock` tries (nullopt while
  // another process holds it). Past the bound, sharing_violation; what
  // `try_lock` fails with otherwise, at once.
  std::expected<Taken, WindowsError> take(
      const std::string& key, const std::function<std::expected<std::optional<UniqueFd>, WindowsError>()>& try_lock);

 private:
  struct File {
    bool taken = false;
    // When our tries first found the lock held elsewhere, and when last.
    std::optional<std::chrono::steady_clock::time_point> held_since;
    std::chrono::steady_clock::time_point last_seen_held;
    std::condition_variable changed;
  };

  std::chrono::steady_clock::time_point give_up_at(const File& file, std::chrono::steady_clock::time_point start) const;
  void pass_on(File& file);

  const std::chrono::milliseconds wait_limit_;
  std::mutex mutex_;
  std::map<std::string, File> files_;
};

}  // namespace tarvelix::platform

#pragma once
// A manual clock that every sleep (and call at a time) carries to its
// deadline at once, noting the span: a wait of ten minutes runs in no time, and a test reads back
// how it paced itself.

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/testing/manual_clock.h"

namespace tarvelix::platform {

class JumpingClock final : public Clock {
 public:
  WallTime wall_now() const override { return time_.wall_now(); }
  SteadyTime steady_now() const override { return time_.steady_now(); }

  void sleep_until(SteadyTime deadline) override {
    const auto span = deadline - time_.steady_now();
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(span);
    }
    time_.advance(span);
  }

  bool wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, SteadyTime deadline,
                  const std::function<bool()>& done) override {
    if (done()) return true;
    if (deadline > time_.steady_now()) time_.advance(deadline - time_.steady_now());
    return done();
  }

  // As a sleep to the deadline, then the call here.
  void call_at(SteadyTime deadline, std::function<void()> due) override {
    sleep_until(deadline);
    due();
  }

  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  ManualClock time_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace tarvelix::platform

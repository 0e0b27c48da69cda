#pragma once
// A manual clock that every sleep carries to its deadline at once, noting
// the span: a wait of ten minutes runs in no time, and a test reads back
// how it paced itself.

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/manual_clock.h"

namespace tarvelix::native_system::testing {

class JumpingClock final : public platform::Clock {
 public:
  platform::WallTime wall_now() const override { return time_.wall_now(); }
  platform::SteadyTime steady_now() const override { return time_.steady_now(); }

  void sleep_until(platform::SteadyTime deadline) override {
    const auto span = deadline - time_.steady_now();
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(span);
    }
    time_.advance(span);
  }

  bool wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, platform::SteadyTime deadline,
                  const std::function<bool()>& done) override {
    if (done()) return true;
    if (deadline > time_.steady_now()) time_.advance(deadline - time_.steady_now());
    return done();
  }

  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  platform::ManualClock time_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace tarvelix::native_system::testing

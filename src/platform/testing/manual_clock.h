#pragma once
// A clock that moves only when told to, for tests. Sleeps and waits block
// until advance() carries the clock to their deadline (or, for waits, until
// their condition is met), and advance() makes the calls that have come due,
// so a test can run a ten-minute bound in no time.
//
// Time never moves by itself: a test that must know a waiter has taken its
// deadline before moving the clock calls await_waiters() first.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace tarvelix::platform {

class ManualClock final : public Clock {
 public:
  // 2024-01-01 00:00:00 UTC on the wall; an arbitrary steady origin.
  static constexpr WallTime kDefaultWallStart = WallTime(std::chrono::seconds(1'704'067'200));
  static constexpr SteadyTime kDefaultSteadyStart = SteadyTime(std::chrono::seconds(1'000));

  explicit ManualClock(WallTime wall_start = kDefaultWallStart, SteadyTime steady_start = kDefaultSteadyStart);

  WallTime wall_now() const override;
  SteadyTime steady_now() const override;
  void sleep_until(SteadyTime deadline) override;
  bool wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                  const std::function<bool()>& done) override;
  void call_at(SteadyTime deadline, std::function<void()> due) override;

  // Moves both clocks on (saturating), wakes the waiters whose deadline has
  // come and then, on this thread, makes the calls due by now in their order.
  void advance(std::chrono::nanoseconds by);
  // Sets the wall clock alone, e.g. to a time before 1970.
  void set_wall(WallTime now);

  // Blocks, in real time up to `patience`, until at least `count` threads
  // sleep or wait on this clock or calls wait for their time; false when they
  // did not come.
  bool await_waiters(std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(10)) const;

 private:
  struct Waiter {
    std::condition_variable* changed;
    std::mutex* mutex;
    SteadyTime deadline;
  };

  void enroll(Waiter& waiter);
  void withdraw(const Waiter& waiter);

  std::atomic<SteadyTime::rep> steady_;
  std::atomic<WallTime::rep> wall_;
  // Lock order: waiters_mutex_, then a waiter's own mutex. A waiter never
  // holds its mutex while taking waiters_mutex_.
  mutable std::mutex waiters_mutex_;
  mutable std::condition_variable waiters_changed_;
  std::vector<const Waiter*> waiters_;
  std::multimap<SteadyTime, std::function<void()>> due_calls_;
};

}  // namespace tarvelix::platform

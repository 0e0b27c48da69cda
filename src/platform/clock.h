#pragma once
// Wall time, steady time, sleeps, waits with a deadline and calls at a
// time. Every timed wait of the subsystems goes through a Clock, so that a
// test can move time by hand (ManualClock) instead of waiting for it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tarvelix::platform {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Milliseconds from outside input (u64), held at the longest span the
// steady clock can represent instead of overflowing.
std::chrono::milliseconds from_millis_saturating(std::uint64_t millis);

// `from + span`, held at the last representable time; a negative span
// counts as none.
template <class Rep, class Period>
SteadyTime saturating_add(SteadyTime from, std::chrono::duration<Rep, Period> span) {
  using Span = std::chrono::duration<Rep, Period>;
  if (span <= Span::zero()) return from;
  // Compared in the span's own unit: converting the span to nanoseconds
  // is what would overflow.
  if (span >= std::chrono::duration_cast<Span>(SteadyTime::max() - from)) return SteadyTime::max();
  return from + std::chrono::duration_cast<SteadyTime::duration>(span);
}

class Clock {
 public:
  virtual ~Clock() = default;

  virtual WallTime wall_now() const = 0;
  virtual SteadyTime steady_now() const = 0;
  virtual void sleep_until(SteadyTime deadline) = 0;

  // Called and returns with `lock` held. Waits on `changed` until `done()`
  // holds or this clock reaches `deadline`; answers `done()`. Whoever makes
  // `done()` true notifies `changed` while holding the lock's mutex or after
  // changing the state under it, as for any condition variable.
  virtual bool wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                          const std::function<bool()>& done) = 0;

  // Calls `due` once this clock reaches `deadline`, with no thread waiting
  // for it meanwhile: the clock calls every due call from one thread of its
  // own (a test clock from the thread that moves it, or here when the time
  // has come), so `due` hands its work on and returns. Calls still pending
  // when the clock goes are dropped uncalled.
  virtual void call_at(SteadyTime deadline, std::function<void()> due) = 0;

  template <class Rep, class Period>
  SteadyTime deadline_after(std::chrono::duration<Rep, Period> span) const {
    return saturating_add(steady_now(), span);
  }

  template <class Rep, class Period>
  void sleep_for(std::chrono::duration<Rep, Period> span) {
    sleep_until(deadline_after(span));
  }

  template <class Rep, class Period>
  bool wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                std::chrono::duration<Rep, Period> span, const std::function<bool()>& done) {
    return wait_until(changed, lock, deadline_after(span), done);
  }

  // Microseconds since 1970-01-01 UTC; negative before.
  std::int64_t wall_micros() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(wall_now().time_since_epoch()).count();
  }
};

// The operating system's clocks.
std::shared_ptr<Clock> make_system_clock();

}  // namespace tarvelix::platform

/*
 * Keeps steady and wall time as two atomic counts that advance() moves together. A blocked thread
 * enrols a Waiter that lives on its own stack, and advance() wakes it through the pointers in it;
 * calls for a later time sit in due_calls_ until advance() takes them out and runs them.
 * waiters_mutex_ guards both collections, and waiters_changed_ tells await_waiters() when they
 * change.
 */
#include "platform/testing/manual_clock.h"

#include <algorithm>
#include <limits>

namespace tarvelix::platform {
namespace {

template <class Rep>
Rep saturating_sum(Rep a, Rep b) {
  // Tests before adding, since signed overflow is undefined: with a maximum of 100, a = 95 and b =
  // 10 give 95 > 90, so the result is 100.
  if (b > 0 && a > std::numeric_limits<Rep>::max() - b) return std::numeric_limits<Rep>::max();
  return a + b;
}

}  // namespace

ManualClock::ManualClock(WallTime wall_start, SteadyTime steady_start)
    : steady_(steady_start.time_since_epoch().count()), wall_(wall_start.time_since_epoch().count()) {}

WallTime ManualClock::wall_now() const { return WallTime(WallTime::duration(wall_.load())); }

SteadyTime ManualClock::steady_now() const { return SteadyTime(SteadyTime::duration(steady_.load())); }

void ManualClock::sleep_until(SteadyTime deadline) {
  std::mutex mutex;
  std::condition_variable never_notified;
  std::unique_lock lock(mutex);
  // The condition is always false, so only the deadline ends this; advance() does notify the local
  // variable, through the enrolled Waiter.
  wait_until(never_notified, lock, deadline, [] { return false; });
}

bool ManualClock::wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, SteadyTime deadline,
                             const std::function<bool()>& done) {
  if (done()) return true;
  if (steady_now() >= deadline) return false;
  // waiters_ will hold a pointer to this local, so it must be withdrawn before the function
  // returns.
  Waiter waiter{&changed, lock.mutex(), deadline};
  // Enrolment takes the clock's lock, which must never be taken while
  // holding the caller's (advance() holds the clock's while notifying).
  lock.unlock();
  enroll(waiter);
  lock.lock();
  // advance() takes this mutex to notify, so a time step cannot fall between
  // the check and the wait.
  while (!done() && steady_now() < deadline) changed.wait(lock);
  lock.unlock();
  withdraw(waiter);
  lock.lock();
  // Asked again because the lock was released for withdraw(); a condition met right at the
  // deadline still gives true.
  return done();
}

void ManualClock::call_at(SteadyTime deadline, std::function<void()> due) {
  {
    std::lock_guard guard(waiters_mutex_);
    // Checked under the lock that advance() holds while moving time; otherwise a step could slip
    // in before the emplace and leave a due call waiting for the next advance().
    if (steady_now() < deadline) {
      due_calls_.emplace(deadline, std::move(due));
      waiters_changed_.notify_all();
      return;
    }
  }
  due();
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard guard(waiters_mutex_);
    const auto by_steady = std::chrono::duration_cast<SteadyTime::duration>(by).count();
    const auto by_wall = std::chrono::duration_cast<WallTime::duration>(by).count();
    // Stored before any waiter is notified, so a woken thread that rechecks steady_now() sees the
    // new time.
    steady_.store(saturating_sum(steady_.load(), by_steady));
    wall_.store(saturating_sum(wall_.load(), by_wall));
    const SteadyTime now = steady_now();
    for (const Waiter* waiter : waiters_) {
      if (waiter->deadline > now) continue;
      std::lock_guard waiter_guard(*waiter->mutex);
      waiter->changed->notify_all();
    }
    // The multimap is ordered by deadline, ties by arrival: after an advance of 10 s, calls due at
    // 5 s and 3 s run as 3, 5, and both read the time after the full step.
    while (!due_calls_.empty() && due_calls_.begin()->first <= now) {
      due.push_back(std::move(due_calls_.begin()->second));
      due_calls_.erase(due_calls_.begin());
    }
    if (!due.empty()) waiters_changed_.notify_all();
  }
  // Outside the lock: a call may ask for another.
  for (auto& call : due) call();
}

// Wakes nobody, since deadlines are in steady time.
void ManualClock::set_wall(WallTime now) { wall_.store(now.time_since_epoch().count()); }

bool ManualClock::await_waiters(std::size_t count, std::chrono::milliseconds patience) const {
  std::unique_lock lock(waiters_mutex_);
  return waiters_changed_.wait_for(lock, patience, [&] { return waiters_.size() + due_calls_.size() >= count; });
}

void ManualClock::enroll(Waiter& waiter) {
  std::lock_guard guard(waiters_mutex_);
  waiters_.push_back(&waiter);
  waiters_changed_.notify_all();
}

void ManualClock::withdraw(const Waiter& waiter) {
  std::lock_guard guard(waiters_mutex_);
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
  waiters_changed_.notify_all();
}

}  // namespace tarvelix::platform

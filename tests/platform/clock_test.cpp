/*
 * Exercises the manual clock, the Channel that waits on a clock, and the real system clock. Manual
 * time stands still until advance() moves it, so a ten-minute wait takes no real ten minutes.
 * Where a thread has to block, the test starts it, calls await_waiters() until it has registered,
 * then advances or notifies, and joins before it reads what the thread wrote. The system clock
 * tests use short real waits and check bounds, not exact times.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/channel.h"
#include "platform/testing/manual_clock.h"

namespace tarvelix::platform {
namespace {

using namespace std::chrono_literals;

TEST(FromMillisSaturating, HugeValuesStopAtTheLongestSteadySpan) {
  const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyTime::duration::max());
  EXPECT_EQ(from_millis_saturating(0), 0ms);
  EXPECT_EQ(from_millis_saturating(1'200), 1'200ms);
  // Cast straight to a signed 64-bit count, this value would become -1 ms, a deadline already
  // past.
  EXPECT_EQ(from_millis_saturating(std::numeric_limits<std::uint64_t>::max()), longest);
  EXPECT_EQ(from_millis_saturating(static_cast<std::uint64_t>(longest.count()) + 1), longest);

  // A deadline that far out is the last time point, not a wrapped one.
  ManualClock clock;
  EXPECT_EQ(clock.deadline_after(from_millis_saturating(std::numeric_limits<std::uint64_t>::max())), SteadyTime::max());
  // Converting this span to the steady clock's finer unit would overflow, so the limit has to be
  // applied before the conversion.
  EXPECT_EQ(clock.deadline_after(std::chrono::milliseconds::max()), SteadyTime::max());
  EXPECT_EQ(clock.deadline_after(-5s), clock.steady_now());
  EXPECT_EQ(clock.deadline_after(15s), clock.steady_now() + 15s);
}

TEST(ManualClock, ATenMinuteWaitEndsWhenTheClockIsMovedPastIt) {
  ManualClock clock;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> outcome;
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    outcome = clock.wait_for(changed, lock, 10min, [] { return false; });
  });
  // Must come before the clock moves: a waiter that started later would count its ten minutes from
  // the advanced time, and the join below would hang.
  ASSERT_TRUE(clock.await_waiters(1));
  clock.advance(10min - 1ms);
  // Still waiting: a waiter leaves only by returning, which withdraws it.
  EXPECT_TRUE(clock.await_waiters(1, 0ms));
  clock.advance(1ms);
  waiter.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(*outcome) << "the deadline passed without the condition";
}

TEST(ManualClock, AWaitEndsEarlyWhenItsConditionIsMet) {
  ManualClock clock;
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  std::optional<bool> outcome;
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    outcome = clock.wait_for(changed, lock, 30s, [&] { return ready; });
  });
  ASSERT_TRUE(clock.await_waiters(1));
  {
    // Changed under the mutex, or the waiter could test the old value, miss the notification and
    // sleep on.
    std::lock_guard guard(mutex);
    ready = true;
  }
  changed.notify_all();
  waiter.join();
  EXPECT_EQ(outcome, true);
  EXPECT_EQ(clock.steady_now(), ManualClock::kDefaultSteadyStart) << "no time passed";
}

TEST(ManualClock, SleepersWakeInDeadlineOrderAsTimePasses) {
  ManualClock clock;
  // Each sleeper sets its own bit: 1 after 1.2 s, then 1 | 2 = 3 after 1.2 + 18.8 = 20 s.
  std::atomic<int> woken = 0;
  std::thread short_sleeper([&] {
    clock.sleep_for(1'200ms);
    woken |= 1;
  });
  std::thread long_sleeper([&] {
    clock.sleep_for(20s);
    woken |= 2;
  });
  ASSERT_TRUE(clock.await_waiters(2));
  clock.advance(1'200ms);
  short_sleeper.join();
  EXPECT_EQ(woken.load(), 1);
  clock.advance(18'800ms);
  long_sleeper.join();
  EXPECT_EQ(woken.load(), 3);
}

// Calls at a time count as waiters and come, in the order of their times,
// from the advance that passes them; one already due comes at once, and a
// call may ask for another.
TEST(ManualClock, CallsAtATimeComeAsTheClockPassesThem) {
  ManualClock clock;
  std::vector<int> made;
  // Asked for first but due second, so the order in made shows that time decides and not
  // registration. The nested call falls due 2 + 1 = 3 s after the start.
  clock.call_at(clock.steady_now() + 2s, [&] {
    made.push_back(2);
    clock.call_at(clock.steady_now() + 1s, [&] { made.push_back(3); });
  });
  clock.call_at(clock.steady_now() + 1s, [&] { made.push_back(1); });
  EXPECT_TRUE(clock.await_waiters(2, 0ms));
  clock.advance(1'500ms);
  EXPECT_EQ(made, std::vector<int>{1});
  EXPECT_FALSE(clock.await_waiters(2, 0ms));
  clock.advance(500ms);
  EXPECT_EQ(made, (std::vector<int>{1, 2}));
  EXPECT_TRUE(clock.await_waiters(1, 0ms)) << "the call asked for in a call";
  // The result is read right after this returns, so an overdue call has to run before call_at
  // comes back, without any advance.
  clock.call_at(clock.steady_now() - 1s, [&] { made.push_back(0); });
  EXPECT_EQ(made, (std::vector<int>{1, 2, 0}));
  clock.advance(1s);
  EXPECT_EQ(made, (std::vector<int>{1, 2, 0, 3}));
}

TEST(ManualClock, WallAndSteadyMoveTogetherAndTheWallCanBeSetAlone) {
  ManualClock clock;
  const auto wall = clock.wall_now();
  const auto steady = clock.steady_now();
  clock.advance(15s);
  EXPECT_EQ(clock.wall_now() - wall, 15s);
  EXPECT_EQ(clock.steady_now() - steady, 15s);
  // The default wall time starts 1,704,067,200 s after the Unix epoch; the 15 s advanced above are
  // added to it.
  EXPECT_EQ(clock.wall_micros(), 1'704'067'215'000'000);
  clock.set_wall(WallTime(-1s));
  EXPECT_EQ(clock.wall_micros(), -1'000'000);
  EXPECT_EQ(clock.steady_now() - steady, 15s);
  clock.advance(std::chrono::nanoseconds::max());
  EXPECT_EQ(clock.steady_now(), SteadyTime::max()) << "advancing saturates";
}

TEST(Channel, ReceiveWithADeadline) {
  ManualClock clock;
  Channel<std::string> channel;

  channel.send("first");
  channel.send("second");
  EXPECT_EQ(channel.receive_until(clock, clock.steady_now()), "first") << "a waiting value needs no time";

  std::optional<std::expected<std::string, ReceiveError>> late;
  // A value is already queued, so this must return although nobody moves the clock; if it waited,
  // the join would never end.
  std::thread receiver([&] { late = channel.receive_until(clock, clock.deadline_after(30s)); });
  receiver.join();
  EXPECT_EQ(late, "second");

  std::thread timing_out([&] { late = channel.receive_until(clock, clock.deadline_after(30s)); });
  ASSERT_TRUE(clock.await_waiters(1));
  clock.advance(30s);
  timing_out.join();
  EXPECT_EQ(late, std::unexpected(ReceiveError::timed_out));

  std::thread woken_by_send([&] { late = channel.receive_until(clock, clock.deadline_after(30s)); });
  ASSERT_TRUE(clock.await_waiters(1));
  channel.send("third");
  woken_by_send.join();
  EXPECT_EQ(late, "third");

  channel.send("before the close");
  channel.close();
  // Closing does not discard what is queued: the value comes out first, then the closed error.
  // Neither call may wait, since nothing would move the clock to this deadline.
  EXPECT_EQ(channel.receive_until(clock, SteadyTime::max()), "before the close");
  EXPECT_EQ(channel.receive_until(clock, SteadyTime::max()), std::unexpected(ReceiveError::closed));
}

TEST(SystemClock, WaitsAndSleepsInRealTime) {
  const auto clock = make_system_clock();
  const auto wall = std::chrono::system_clock::now();
  EXPECT_LE(std::chrono::abs(clock->wall_now() - wall), 5s);
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_lock lock(mutex);
  const auto before = clock->steady_now();
  // The lock is given up during the wait and must be held again on return, which the check below
  // confirms.
  EXPECT_FALSE(clock->wait_for(changed, lock, 20ms, [] { return false; }));
  EXPECT_GE(clock->steady_now() - before, 20ms);
  EXPECT_TRUE(lock.owns_lock());
  // A deadline at the end of time must not overflow inside the wait.
  EXPECT_TRUE(clock->wait_until(changed, lock, SteadyTime::max(), [] { return true; }));
}

// Calls at a time come from the clock's one thread: one already due at
// once, one sooner than the call the thread waits for without waiting for
// that, never before its time; one still pending when the clock goes is
// dropped uncalled.
TEST(SystemClock, CallsComeAtTheirTimeAndThoseLeftAreDropped) {
  auto clock = make_system_clock();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, SteadyTime>> made;
  const auto note = [&](std::string name) {
    // The name is copied because the closure outlives the parameter; the test's own variables are
    // captured by reference. It runs on the clock's thread, hence the mutex.
    return [&, name] {
      std::lock_guard guard(mutex);
      made.emplace_back(name, std::chrono::steady_clock::now());
      changed.notify_all();
    };
  };
  const auto start = clock->steady_now();
  // Asked for first, so that the thread may already be waiting for it when the sooner calls
  // arrive.
  clock->call_at(start + 1h, note("in an hour"));
  clock->call_at(start + 30ms, note("soon"));
  clock->call_at(start - 1s, note("due"));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return made.size() == 2; })) << "the sooner call never came";
  }
  EXPECT_EQ(made[0].first, "due");
  EXPECT_EQ(made[1].first, "soon");
  EXPECT_GE(made[1].second, start + 30ms);
  // Destroying the clock must drop the hour-long call without running it, so made keeps its two
  // entries.
  clock.reset();
  std::lock_guard guard(mutex);
  EXPECT_EQ(made.size(), 2u);
}

}  // namespace
}  // namespace tarvelix::platform

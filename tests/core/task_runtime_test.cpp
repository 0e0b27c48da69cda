/*
 * Exercises a thread pool that grows and shrinks with its load, and a runtime that runs blocking
 * work on separate lanes and hands back a handle to wait on. Latches and a mutex hold jobs at
 * known points, so checks on queued, running and finished work rest little on timing. What settles
 * in the background, such as thread counts, is polled up to a limit. Failures are provoked both as
 * panics and as exceptions, to see that they reach the handle or callback of their own job and
 * leave the worker usable.
 */
#include "core/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/log_context.h"
#include "core/panic_capture.h"
#include "core/thread.h"
#include "core/thread_pool.h"
#include "support/eventually.h"

namespace tarvelix::core {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::PanicCapture;

// Generous: only a starved pool would miss it.
constexpr auto kPatience = 2s;

// For the pool's own bookkeeping, which settles right after a job ends.
constexpr auto kSettle = 5s;

TEST(TaskRuntime, JobsReturnTheirValues) {
  TaskRuntime runtime;
  auto task = runtime.spawn_blocking([] { return 6 * 7; });
  auto blocking = runtime.spawn_blocking(Lane::archive, [] { return std::string("done"); });
  bool ran = false;
  auto nothing = runtime.spawn_blocking([&] { ran = true; });
  EXPECT_EQ(task.wait(), 42);
  EXPECT_EQ(blocking.wait(), "done");
  // Work that returns nothing still has an outcome, which tests true when it succeeded.
  EXPECT_TRUE(nothing.wait());
  EXPECT_TRUE(ran);
  EXPECT_TRUE(task.is_finished());
}

TEST(TaskRuntime, WorkersAreNamedAfterTheirPool) {
  TaskRuntime runtime;
  // Work given without a lane goes to the general one, whose threads carry this name.
  EXPECT_EQ(runtime.spawn_blocking([] { return current_thread_name(); }).wait(), "blocking-worker");
  EXPECT_EQ(runtime.spawn_blocking(Lane::network_probes, [] { return current_thread_name(); }).wait(), "probes-worker");
}

TEST(TaskRuntime, WorkBlockedOnALockDoesNotDelayOtherWorkWhileThePoolHasRoom) {
  // With 32 places and 31 jobs stuck on the gate, exactly one place is left for the unrelated job.
  TaskRuntime runtime({.lanes = RuntimeSize::every_lane(32)});
  std::mutex gate;
  // Taken before any job is spawned, so none can pass the gate until the test lets go.
  std::unique_lock held(gate);
  std::atomic<int> passed = 0;
  std::vector<JobHandle<void>> blocked;
  for (int i = 0; i < 31; ++i) {
    blocked.push_back(runtime.spawn_blocking([&] {
      std::lock_guard lock(gate);
      ++passed;
    }));
  }
  auto unrelated = runtime.spawn_blocking([] { return 1; }).wait_for(kPatience);
  ASSERT_TRUE(unrelated.has_value()) << "unrelated work waited behind blocked work";
  EXPECT_EQ(*unrelated, 1);
  // Still zero, so the unrelated job finished while every other one was unable to go on.
  EXPECT_EQ(passed, 0);

  // The jobs need the gate, so waiting for them before this unlock would hang.
  held.unlock();
  for (auto& job : blocked) EXPECT_TRUE(job.wait());
  EXPECT_EQ(passed, 31);
}

// Lanes of one thread each: a lane full of blocked work delays none of the
// others, and its own waiters queue behind the blocked one.
TEST(TaskRuntime, AFullLaneDelaysNoOtherLane) {
  TaskRuntime runtime({.lanes = RuntimeSize::every_lane(1)});
  std::latch release(1);
  auto blocked = runtime.spawn_blocking(Lane::vpn_client, [&] {
    release.wait();
    return 0;
  });
  auto queued = runtime.spawn_blocking(Lane::vpn_client, [] { return 0; });
  // The cast relies on the lanes being numbered from 0 to kLaneCount - 1 without gaps.
  for (std::size_t i = 0; i < kLaneCount; ++i) {
    const auto lane = static_cast<Lane>(i);
    // This lane's one thread is held by the latch, so another job here could not finish before the
    // release.
    if (lane == Lane::vpn_client) continue;
    SCOPED_TRACE(lane_name(lane));
    auto other = runtime.spawn_blocking(lane, [] { return 1; }).wait_for(kPatience);
    ASSERT_TRUE(other.has_value()) << "work of another lane waited behind a full one";
    EXPECT_EQ(*other, 1);
  }
  // By now each other lane has finished a job, yet this one has not run: its lane started no
  // second thread for it.
  EXPECT_FALSE(queued.is_finished());
  release.count_down();
  EXPECT_EQ(blocked.wait(), 0);
  EXPECT_EQ(queued.wait(), 0);
  EXPECT_LE(runtime.lane_threads()[static_cast<std::size_t>(Lane::vpn_client)], 1u);
}

// Blocking work waited for on a lane thread runs there, nested and inside a full
// lane, with the caller's log context current; from any other thread it
// runs on the general lane.
TEST(TaskRuntime, WorkBlockedInPlaceRunsOnTheCallersLaneThread) {
  TaskRuntime runtime({.lanes = RuntimeSize::every_lane(1)});
  LogContext caller;
  caller.trace_id = "caller";
  // Depth 0 gives 1 and each of the three levels above adds 1, so nest(3) is 4. A changed thread
  // or a lost context gives -100, which the additions lift to -97 at most, so no mistake can add
  // up to 4.
  std::function<int(int)> nest = [&](int depth) -> int {
    if (depth == 0) return current_log_context() == caller ? 1 : -100;
    const auto here = std::this_thread::get_id();
    return *runtime.block_in_place([&, depth, here] {
      return std::this_thread::get_id() == here ? nest(depth - 1) : -100;
    }) + 1;
  };
  auto outer = runtime.spawn_blocking(Lane::archive, [&] {
    EXPECT_TRUE(runtime.on_lane_thread());
    return scope_log_context(caller, [&] { return nest(3); });
  });
  // The outer job holds the lane's only thread, so nested work put in the queue would never start
  // and this wait would run out.
  auto value = outer.wait_for(kSettle);
  ASSERT_TRUE(value.has_value()) << "work handed on inside a full lane did not run";
  EXPECT_EQ(*value, 4);

  EXPECT_FALSE(runtime.on_lane_thread());
  EXPECT_EQ(runtime.block_in_place([] { return current_thread_name(); }), "blocking-worker");
}

// Work that fails on its caller's thread fails its own outcome; the caller
// goes on with its log context, and its thread with later work.
TEST(TaskRuntime, FailingWorkBlockedInPlaceFailsOnlyItsOutcome) {
  // Declared before the runtime, so it is destroyed after it.
  PanicCapture capture;
  TaskRuntime runtime({.lanes = RuntimeSize::every_lane(1)});
  LogContext waiter;
  waiter.trace_id = "waiter";
  auto outer = runtime.spawn_blocking([&] {
    return run_with_log_context(waiter, [&] {
      auto failed = runtime.block_in_place([]() -> int { panic("nested failure"); });
      auto thrown = runtime.block_in_place([]() -> int { throw std::runtime_error("nested throw"); });
      // The context is read after both failures, so it shows that the caller's own is current
      // again.
      return std::make_tuple(failed ? std::string("no failure") : failed.error().message,
                             thrown ? std::string("no failure") : thrown.error().message, current_log_context());
    });
  });
  const auto [failure, thrown, context] = *outer.wait();
  EXPECT_EQ(failure, "nested failure");
  EXPECT_EQ(thrown, "nested throw");
  EXPECT_EQ(context, waiter);
  // The lane has a single thread, the one on which both failures happened, and it still takes
  // work.
  EXPECT_EQ(runtime.spawn_blocking([] { return 3; }).wait(), 3);
  EXPECT_EQ(capture.reports().size(), 2u);
}

TEST(TaskRuntime, FailingJobFailsOnlyItsOwnHandle) {
  PanicCapture capture;
  TaskRuntime runtime;
  auto panicking = runtime.spawn_blocking([]() -> int { panic("index out of range"); });
  auto throwing = runtime.spawn_blocking(Lane::archive, []() -> int { throw std::runtime_error("pipe broken"); });
  auto fine = runtime.spawn_blocking([] { return 5; });

  auto panicked = panicking.wait();
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error().message, "index out of range");
  auto thrown = throwing.wait();
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message, "pipe broken");
  EXPECT_EQ(fine.wait(), 5);
  EXPECT_EQ(runtime.spawn_blocking([] { return 6; }).wait(), 6);
  // Each failure is reported once as well as returned through its handle.
  EXPECT_EQ(capture.reports().size(), 2u);
}

// Records, when the work lets go of it, whether the job's waiter could
// already have woken.
struct ReleaseWitness {
  // Points at the optional rather than the handle, because the witness is built before the spawn
  // has returned a handle.
  const std::optional<JobHandle<int>>* job;
  bool* released_after_the_end;
  // Runs when the work's last hold on the witness is dropped. If the job already counts as
  // finished, a waiter could have gone on while the captures were still alive.
  ~ReleaseWitness() { *released_after_the_end = (*job)->is_finished(); }
};

TEST(TaskRuntime, AJobLetsGoOfWhatItHoldsBeforeItsWaiterWakes) {
  TaskRuntime runtime;
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing work" : "work that returns");
    std::optional<JobHandle<int>> job;
    // Starts as true, so the check also fails if the witness has not been destroyed by the time
    // the wait returns.
    bool released_after_the_end = true;
    std::latch handle_kept(1);
    // The work waits on the latch until the handle is stored; otherwise a quick job could end with
    // the witness reading an empty optional. Copies of the lambda share one witness, so its
    // destructor runs once, with the last of them.
    job.emplace(runtime.spawn_blocking(
        [&, witness = std::make_shared<ReleaseWitness>(&job, &released_after_the_end), fails]() -> int {
          handle_kept.wait();
          if (fails) throw std::runtime_error("failed");
          return 1;
        }));
    handle_kept.count_down();
    EXPECT_EQ(job->wait().has_value(), !fails);
    EXPECT_FALSE(released_after_the_end);
  }
}

TEST(TaskRuntime, WaitForTimesOutWhileTheJobRuns) {
  TaskRuntime runtime;
  std::latch release(1);
  auto job = runtime.spawn_blocking([&] {
    release.wait();
    return 9;
  });
  // Running out of time takes nothing from the job: the same handle later yields 9.
  EXPECT_FALSE(job.wait_for(20ms).has_value());
  EXPECT_FALSE(job.is_finished());
  release.count_down();
  EXPECT_EQ(job.wait(), 9);
}

TEST(TaskRuntime, SharedRuntimeIsOneInstance) { EXPECT_EQ(&TaskRuntime::shared(), &TaskRuntime::shared()); }

TEST(ThreadPool, WorkerSurvivesAFailingJob) {
  PanicCapture capture;
  // The idle time of 60s is far above kSettle, so the worker cannot retire while the test looks
  // for it.
  ThreadPool pool("survivor", 4, 60s);
  std::latch failed(1);
  std::string failure;
  std::thread::id failing_thread;
  pool.post(
      [&] {
        failing_thread = std::this_thread::get_id();
        panic("job failed");
      },
      [&](std::string message) {
        failure = std::move(message);
        failed.count_down();
      });
  // The worker writes the message and its thread id before counting down, so both can be read
  // after this wait without a lock.
  failed.wait();
  // Back to idle on the same single thread: it outlived its job's failure.
  ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }, kSettle));
  EXPECT_EQ(pool.thread_count(), 1u);

  std::latch next(1);
  std::thread::id next_thread;
  pool.post(
      [&] {
        next_thread = std::this_thread::get_id();
        next.count_down();
      },
      [](std::string) {});
  next.wait();
  EXPECT_EQ(failure, "job failed");
  // The idle worker took the job, although the bound of 4 left room for a new thread.
  EXPECT_EQ(next_thread, failing_thread);
}

TEST(ThreadPool, GrowsWhenBusyUpToItsBoundAndRetiresIdleWorkers) {
  ThreadPool pool("elastic", 4, 50ms);
  std::latch release(1);
  std::latch first_four(4);
  std::atomic<int> started = 0;
  for (int i = 0; i < 10; ++i) {
    pool.post(
        [&] {
          ++started;
          first_four.count_down();
          release.wait();
        },
        [](std::string) {});
  }
  first_four.wait();  // the bound's four jobs run; the other six wait in the queue
  EXPECT_EQ(pool.thread_count(), 4u);
  EXPECT_EQ(started, 4);
  release.count_down();

  EXPECT_TRUE(eventually([&] { return started == 10; }, kSettle)) << started;
  EXPECT_EQ(pool.thread_count() <= 4, true) << pool.thread_count();
  // The pool keeps no minimum: after 50ms without work each worker ends, down to none.
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }, kSettle)) << pool.thread_count();
}

// Workers that retire the moment the queue is empty race every post: each
// job posted from several threads at once still runs.
TEST(ThreadPool, JobsPostedWhileWorkersRetireAllRun) {
  ThreadPool pool("fleeting", 2, 0ms);
  constexpr int kPosters = 4;
  constexpr int kJobsEach = 200;
  std::atomic<int> ran = 0;
  {
    // A jthread joins when destroyed, so all 4 * 200 = 800 jobs have been posted once the block
    // ends.
    std::vector<std::jthread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&] {
        for (int i = 0; i < kJobsEach; ++i) pool.post([&] { ++ran; }, [](std::string) {});
      });
    }
  }
  // A job posted just as the last worker leaves must get a new one, or the count would stay below
  // 800.
  EXPECT_TRUE(eventually([&] { return ran == kPosters * kJobsEach; }, kSettle)) << ran;
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }, kSettle)) << pool.thread_count();
}

TEST(ThreadPool, DestructionRunsQueuedJobsFirst) {
  std::atomic<int> ran = 0;
  {
    ThreadPool pool("draining", 4, 10s);
    for (int i = 0; i < 20; ++i) pool.post([&] { ++ran; }, [](std::string) {});
  }
  // Read without polling, since the destructor returns only after the queue is drained; the
  // counter is declared outside the block to outlive the jobs.
  EXPECT_EQ(ran, 20);
}

}  // namespace
}  // namespace tarvelix::core

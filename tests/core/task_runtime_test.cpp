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
  auto task = runtime.spawn([] { return 6 * 7; });
  auto blocking = runtime.spawn_blocking([] { return std::string("done"); });
  bool ran = false;
  auto nothing = runtime.spawn([&] { ran = true; });
  EXPECT_EQ(task.wait(), 42);
  EXPECT_EQ(blocking.wait(), "done");
  EXPECT_TRUE(nothing.wait());
  EXPECT_TRUE(ran);
  EXPECT_TRUE(task.is_finished());
}

TEST(TaskRuntime, WorkersAreNamedAfterTheirPool) {
  TaskRuntime runtime;
  EXPECT_EQ(runtime.spawn([] { return current_thread_name(); }).wait(), "task-worker");
  EXPECT_EQ(runtime.spawn_blocking([] { return current_thread_name(); }).wait(), "blocking-worker");
}

TEST(TaskRuntime, WorkBlockedOnALockDoesNotDelayOtherWorkWhileThePoolHasRoom) {
  TaskRuntime runtime({.task_workers = 2, .blocking_threads = 32});
  std::mutex gate;
  std::unique_lock held(gate);
  std::atomic<int> passed = 0;
  std::vector<JobHandle<void>> blocked;
  for (int i = 0; i < 31; ++i) {
    blocked.push_back(runtime.spawn_blocking([&] {
      std::lock_guard lock(gate);
      ++passed;
    }));
  }
  for (auto unrelated : {runtime.spawn([] { return 1; }), runtime.spawn_blocking([] { return 1; })}) {
    auto answer = unrelated.wait_for(kPatience);
    ASSERT_TRUE(answer.has_value()) << "unrelated work waited behind blocked work";
    EXPECT_EQ(*answer, 1);
  }
  EXPECT_EQ(passed, 0);

  held.unlock();
  for (auto& job : blocked) EXPECT_TRUE(job.wait());
  EXPECT_EQ(passed, 31);
}

// Work of the blocking pool that waits for blocking work of its own, nested,
// with more of it than the pool has threads: every wait ends.
TEST(TaskRuntime, WaitsForOwnWorkInsideAFullBlockingPoolEnd) {
  for (const std::size_t threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    TaskRuntime runtime({.task_workers = 1, .blocking_threads = threads});
    std::function<int(int)> nest = [&](int depth) -> int {
      if (depth == 0) return 1;
      return *runtime.spawn_blocking([&, depth] { return nest(depth - 1); }).wait() + 1;
    };
    std::vector<JobHandle<int>> outer;
    for (int i = 0; i < 12; ++i) outer.push_back(runtime.spawn_blocking([&] { return nest(3); }));
    for (auto& job : outer) {
      auto value = job.wait_for(kSettle);
      ASSERT_TRUE(value.has_value()) << "a wait inside the full pool did not end";
      EXPECT_EQ(*value, 4);
    }
  }
}

// Work run in its waiter's place sees what work on a worker of its own
// sees: no log context, neither the waiter's task scope nor its thread's.
TEST(TaskRuntime, WorkRunInItsWaitersPlaceCarriesNoLogContext) {
  TaskRuntime runtime({.task_workers = 1, .blocking_threads = 1});
  LogContext waiter;
  waiter.trace_id = "waiter";
  LogContext scoped;
  scoped.trace_id = "scoped";
  auto seen = runtime.spawn_blocking([&] {
    return run_with_log_context(waiter, [&] {
      return scope_log_context(scoped, [&] {
        auto inner = *runtime.spawn_blocking([] { return current_log_context(); }).wait();
        return std::make_pair(inner, current_log_context());
      });
    });
  });
  auto [inner, after] = *seen.wait();
  EXPECT_EQ(inner, LogContext{});
  EXPECT_EQ(after, scoped);
}

// A waiter runs its queued work itself only when no idle worker is left to
// take it: in a pool with room the work gets a thread of its own.
TEST(TaskRuntime, WorkRunsInItsWaitersPlaceOnlyWhenNoWorkerIsFree) {
  for (const std::size_t threads : {1u, 2u}) {
    SCOPED_TRACE(threads);
    TaskRuntime runtime({.task_workers = 1, .blocking_threads = threads});
    auto seen = runtime.spawn_blocking([&] {
      auto inner = runtime.spawn_blocking([] { return std::this_thread::get_id(); });
      const bool ran_here = inner.run_here_if_queued();
      return std::make_pair(ran_here, *inner.wait() == std::this_thread::get_id());
    });
    const auto [ran_here, on_waiters_thread] = *seen.wait();
    EXPECT_EQ(ran_here, threads == 1);
    EXPECT_EQ(on_waiters_thread, threads == 1);
  }
}

// Work that fails in its waiter's place fails its own handle; the waiter
// goes on with its log context, and its thread with later work.
TEST(TaskRuntime, FailingWorkRunInItsWaitersPlaceFailsOnlyItsHandle) {
  PanicCapture capture;
  TaskRuntime runtime({.task_workers = 1, .blocking_threads = 1});
  LogContext waiter;
  waiter.trace_id = "waiter";
  auto outer = runtime.spawn_blocking([&] {
    return run_with_log_context(waiter, [&] {
      auto failed = runtime.spawn_blocking([]() -> int { panic("nested failure"); }).wait();
      return std::make_pair(failed ? std::string("no failure") : failed.error().message, current_log_context());
    });
  });
  const auto [failure, context] = *outer.wait();
  EXPECT_EQ(failure, "nested failure");
  EXPECT_EQ(context, waiter);
  EXPECT_EQ(runtime.spawn_blocking([] { return 3; }).wait(), 3);
  EXPECT_EQ(capture.reports().size(), 1u);
}

TEST(TaskRuntime, FailingJobFailsOnlyItsOwnHandle) {
  PanicCapture capture;
  TaskRuntime runtime;
  auto panicking = runtime.spawn([]() -> int { panic("index out of range"); });
  auto throwing = runtime.spawn_blocking([]() -> int { throw std::runtime_error("pipe broken"); });
  auto fine = runtime.spawn([] { return 5; });

  auto panicked = panicking.wait();
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error().message, "index out of range");
  auto thrown = throwing.wait();
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message, "pipe broken");
  EXPECT_EQ(fine.wait(), 5);
  EXPECT_EQ(runtime.spawn_blocking([] { return 6; }).wait(), 6);
  EXPECT_EQ(capture.reports().size(), 2u);
}

// Records, when the work lets go of it, whether the job's waiter could
// already have woken.
struct ReleaseWitness {
  const std::optional<JobHandle<int>>* job;
  bool* released_after_the_end;
  ~ReleaseWitness() { *released_after_the_end = (*job)->is_finished(); }
};

TEST(TaskRuntime, AJobLetsGoOfWhatItHoldsBeforeItsWaiterWakes) {
  TaskRuntime runtime;
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing work" : "work that returns");
    std::optional<JobHandle<int>> job;
    bool released_after_the_end = true;
    std::latch handle_kept(1);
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
  EXPECT_FALSE(job.wait_for(20ms).has_value());
  EXPECT_FALSE(job.is_finished());
  release.count_down();
  EXPECT_EQ(job.wait(), 9);
}

TEST(TaskRuntime, SharedRuntimeIsOneInstance) { EXPECT_EQ(&TaskRuntime::shared(), &TaskRuntime::shared()); }

TEST(ThreadPool, WorkerSurvivesAFailingJob) {
  PanicCapture capture;
  ThreadPool pool("survivor", {.kept = 1, .most = 4}, 10s);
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
  EXPECT_EQ(next_thread, failing_thread);
}

TEST(ThreadPool, GrowsWhenBusyUpToItsBoundAndRetiresIdleWorkersAboveTheKeptOnes) {
  ThreadPool pool("elastic", {.kept = 1, .most = 4}, 50ms);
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
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 1; }, kSettle)) << pool.thread_count();
}

// Workers that retire the moment the queue is empty race every post: each
// job posted from several threads at once still runs.
TEST(ThreadPool, JobsPostedWhileWorkersRetireAllRun) {
  ThreadPool pool("fleeting", {.kept = 0, .most = 2}, 0ms);
  constexpr int kPosters = 4;
  constexpr int kJobsEach = 200;
  std::atomic<int> ran = 0;
  {
    std::vector<std::jthread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&] {
        for (int i = 0; i < kJobsEach; ++i) pool.post([&] { ++ran; }, [](std::string) {});
      });
    }
  }
  EXPECT_TRUE(eventually([&] { return ran == kPosters * kJobsEach; }, kSettle)) << ran;
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; }, kSettle)) << pool.thread_count();
}

TEST(ThreadPool, DestructionRunsQueuedJobsFirst) {
  std::atomic<int> ran = 0;
  {
    ThreadPool pool("draining", {.kept = 1, .most = 4}, 10s);
    for (int i = 0; i < 20; ++i) pool.post([&] { ++ran; }, [](std::string) {});
  }
  EXPECT_EQ(ran, 20);
}

}  // namespace
}  // namespace tarvelix::core

#include "core/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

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

TEST(TaskRuntime, TasksBlockedOnALockDoNotDelayOthers) {
  TaskRuntime runtime;
  std::mutex gate;
  std::unique_lock held(gate);
  std::atomic<int> passed = 0;
  std::vector<JobHandle<void>> blocked;
  for (int i = 0; i < 64; ++i) {
    blocked.push_back(runtime.spawn([&] {
      std::lock_guard lock(gate);
      ++passed;
    }));
  }
  auto unrelated = runtime.spawn([] { return 1; });
  auto answer = unrelated.wait_for(kPatience);
  ASSERT_TRUE(answer.has_value()) << "an unrelated task waited behind blocked ones";
  EXPECT_EQ(*answer, 1);
  EXPECT_EQ(passed, 0);

  held.unlock();
  for (auto& job : blocked) EXPECT_TRUE(job.wait());
  EXPECT_EQ(passed, 64);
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
  ThreadPool pool("survivor", 1, 10s);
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

TEST(ThreadPool, GrowsWhenBusyAndRetiresIdleWorkersAboveTheMinimum) {
  ThreadPool pool("elastic", 1, 50ms);
  std::latch release(1);
  std::latch started(6);
  for (int i = 0; i < 6; ++i) {
    pool.post(
        [&] {
          started.count_down();
          release.wait();
        },
        [](std::string) {});
  }
  started.wait();  // six jobs at once means six workers
  EXPECT_EQ(pool.thread_count(), 6u);
  release.count_down();

  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 1; }, kSettle)) << pool.thread_count();
}

TEST(ThreadPool, DestructionRunsQueuedJobsFirst) {
  std::atomic<int> ran = 0;
  {
    ThreadPool pool("draining", 1, 10s);
    for (int i = 0; i < 20; ++i) pool.post([&] { ++ran; }, [](std::string) {});
  }
  EXPECT_EQ(ran, 20);
}

}  // namespace
}  // namespace tarvelix::core

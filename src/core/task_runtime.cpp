#include "core/task_runtime.h"

#include <algorithm>
#include <thread>

#include "core/thread_pool.h"

namespace tarvelix::core {
namespace {

constexpr std::chrono::milliseconds kIdleTimeout = std::chrono::seconds(10);

}  // namespace

namespace detail {

bool run_here_if_queued(ThreadPool& pool, std::uint64_t job) { return pool.run_here_if_queued(job); }

}  // namespace detail

std::size_t RuntimeSize::default_task_workers() { return std::max(std::thread::hardware_concurrency(), 1u); }

TaskRuntime& TaskRuntime::shared() {
  // Never destroyed: threads may still use it while the process exits.
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

TaskRuntime::TaskRuntime(RuntimeSize size)
    : tasks_(std::make_unique<ThreadPool>("task-worker", PoolSize{0, size.task_workers}, kIdleTimeout)),
      blocking_(std::make_unique<ThreadPool>("blocking-worker", PoolSize{0, size.blocking_threads}, kIdleTimeout)) {}

TaskRuntime::~TaskRuntime() = default;

ThreadPool& TaskRuntime::task_pool() { return *tasks_; }
ThreadPool& TaskRuntime::blocking_pool() { return *blocking_; }

std::uint64_t TaskRuntime::post(ThreadPool& pool, std::function<void()> job,
                                std::function<void(std::string)> on_failure) {
  return pool.post(std::move(job), std::move(on_failure));
}

}  // namespace tarvelix::core

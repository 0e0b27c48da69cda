#include "core/task_runtime.h"

#include <algorithm>
#include <thread>

#include "core/thread_pool.h"

namespace tarvelix::core {
namespace {

constexpr std::chrono::milliseconds kIdleTimeout = std::chrono::seconds(10);

// A few task workers stay ready; more start whenever every one is busy.
std::size_t task_workers_kept() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

}  // namespace

TaskRuntime& TaskRuntime::shared() {
  // Never destroyed: threads may still use it while the process exits.
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

TaskRuntime::TaskRuntime()
    : tasks_(std::make_unique<ThreadPool>("task-worker", task_workers_kept(), kIdleTimeout)),
      blocking_(std::make_unique<ThreadPool>("blocking-worker", 0, kIdleTimeout)) {}

TaskRuntime::~TaskRuntime() = default;

ThreadPool& TaskRuntime::task_pool() { return *tasks_; }
ThreadPool& TaskRuntime::blocking_pool() { return *blocking_; }

void TaskRuntime::post(ThreadPool& pool, std::function<void()> job, std::function<void(std::string)> on_failure) {
  pool.post(std::move(job), std::move(on_failure));
}

}  // namespace tarvelix::core

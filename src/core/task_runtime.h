#pragma once
// The asynchronous runtime: tasks that never wait on a task pool of one
// worker a core, and work that waits (on a lock, a timer, a peer or other
// blocking work) on a blocking pool that grows when every thread is busy, up
// to a bound with a queue behind it. A job waiting on a worker of the
// blocking pool for work of its own that is still queued runs that work in
// its place, so waits inside the bounded pool cannot deadlock it. A job that
// panics or throws fails its own handle; its thread lives on. Every command
// of the host may wait, so the host runs them all on the blocking pool; the
// task pool starts no worker until something spawns a task.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace tarvelix::core {

struct JobFailure {
  std::string message;  // the panic message or the exception's what()
};

template <class T>
class JobHandle;
class ThreadPool;

namespace detail {

// See ThreadPool::run_here_if_queued.
bool run_here_if_queued(ThreadPool& pool, std::uint64_t job);

template <class T>
struct JobState {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<T, JobFailure>> outcome;

  void finish(std::expected<T, JobFailure> value) {
    {
      std::lock_guard g(mutex);
      outcome.emplace(std::move(value));
    }
    done.notify_all();
  }
};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

}  // namespace detail

// The caller's view of a submitted job. wait() blocks the calling thread
// and returns once the work has run and let go of what it held; on a worker
// of the job's own pool it runs the work itself when it is queued with no
// idle worker left to take it.
template <class T>
class JobHandle {
 public:
  using Value = detail::Stored<T>;
  JobHandle(std::shared_ptr<detail::JobState<Value>> state, ThreadPool& pool, std::uint64_t number)
      : state_(std::move(state)), pool_(&pool), number_(number) {}

  std::expected<Value, JobFailure> wait() {
    run_here_if_queued();
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->outcome.has_value(); });
    return std::move(*state_->outcome);
  }

  // nullopt when the job has not ended within `timeout`.
  template <class Rep, class Period>
  std::optional<std::expected<Value, JobFailure>> wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->done.wait_for(lock, timeout, [&] { return state_->outcome.has_value(); })) return std::nullopt;
    return std::move(*state_->outcome);
  }

  bool is_finished() const {
    std::lock_guard g(state_->mutex);
    return state_->outcome.has_value();
  }

  // For a caller on a worker of the job's own pool that is about to wait for
  // the job's result some other way: runs the work here when it is queued
  // with no idle worker left to take it (true), as wait() does.
  bool run_here_if_queued() { return !is_finished() && detail::run_here_if_queued(*pool_, number_); }

 private:
  std::shared_ptr<detail::JobState<Value>> state_;
  ThreadPool* pool_;
  std::uint64_t number_;
};

struct RuntimeSize {
  std::size_t task_workers = default_task_workers();
  std::size_t blocking_threads = kBlockingThreads;

  // One task worker a core.
  static std::size_t default_task_workers();
  // The blocking pool's bound (bench/README, "Bursts of calls").
  static constexpr std::size_t kBlockingThreads = 64;
};

class TaskRuntime {
 public:
  // The process's runtime, created on first use.
  static TaskRuntime& shared();

  explicit TaskRuntime(RuntimeSize size = {});
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // A task that never waits: a waiting one would hold one of the few task
  // workers for as long as it waits.
  template <class F>
  auto spawn(F&& task) {
    return submit(task_pool(), std::forward<F>(task));
  }

  // Work that may wait, for as long as it takes.
  template <class F>
  auto spawn_blocking(F&& work) {
    return submit(blocking_pool(), std::forward<F>(work));
  }

 private:
  ThreadPool& task_pool();
  ThreadPool& blocking_pool();
  // Runs `job` on a thread of `pool`; `on_failure` receives the message of a
  // panic or escaped exception. Gives the job's number in the pool.
  static std::uint64_t post(ThreadPool& pool, std::function<void()> job, std::function<void(std::string)> on_failure);

  template <class F>
  static auto submit(ThreadPool& pool, F&& fn) {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    using Value = detail::Stored<R>;
    auto state = std::make_shared<detail::JobState<Value>>();
    auto shared_fn = std::make_shared<std::decay_t<F>>(std::forward<F>(fn));
    const std::uint64_t number = post(
        pool,
        [state, shared_fn]() mutable {
          // The work, with all it holds, is gone before its waiter wakes; a
          // failing one goes as the failure unwinds.
          auto work = std::move(shared_fn);
          if constexpr (std::is_void_v<R>) {
            (*work)();
            work.reset();
            state->finish(Value{});
          } else {
            Value value = (*work)();
            work.reset();
            state->finish(std::move(value));
          }
        },
        [state](std::string message) { state->finish(std::unexpected(JobFailure{std::move(message)})); });
    return JobHandle<R>(state, pool, number);
  }

  std::unique_ptr<ThreadPool> tasks_;
  std::unique_ptr<ThreadPool> blocking_;
};

}  // namespace tarvelix::core

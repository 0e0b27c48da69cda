#pragma once
// The asynchronous runtime: command tasks on a task pool and blocking work on
// a blocking pool. Both pools grow when every thread is busy, so a task that
// waits (on a lock, a timer or blocking work) never delays the others. A job
// that panics or throws fails its own handle; its thread lives on.

#include <chrono>
#include <condition_variable>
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

namespace detail {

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
// (fine on pool threads: the pools grow) and returns once the work has run
// and let go of what it held.
template <class T>
class JobHandle {
 public:
  using Value = detail::Stored<T>;
  explicit JobHandle(std::shared_ptr<detail::JobState<Value>> state) : state_(std::move(state)) {}

  std::expected<Value, JobFailure> wait() {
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

 private:
  std::shared_ptr<detail::JobState<Value>> state_;
};

class ThreadPool;

class TaskRuntime {
 public:
  // The process's runtime, created on first use.
  static TaskRuntime& shared();

  TaskRuntime();
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  template <class F>
  auto spawn(F&& task) {
    return submit(task_pool(), std::forward<F>(task));
  }

  template <class F>
  auto spawn_blocking(F&& work) {
    return submit(blocking_pool(), std::forward<F>(work));
  }

 private:
  ThreadPool& task_pool();
  ThreadPool& blocking_pool();
  // Runs `job` on a thread of `pool`; `on_failure` receives the message of a
  // panic or escaped exception.
  static void post(ThreadPool& pool, std::function<void()> job, std::function<void(std::string)> on_failure);

  template <class F>
  static auto submit(ThreadPool& pool, F&& fn) {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    using Value = detail::Stored<R>;
    auto state = std::make_shared<detail::JobState<Value>>();
    auto shared_fn = std::make_shared<std::decay_t<F>>(std::forward<F>(fn));
    post(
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
    return JobHandle<R>(state);
  }

  std::unique_ptr<ThreadPool> tasks_;
  std::unique_ptr<ThreadPool> blocking_;
};

}  // namespace tarvelix::core

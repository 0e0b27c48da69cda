#pragma once
// Where a native command's blocking work runs: in place on the command's
// own lane thread (TaskRuntime::block_in_place), with the caller's log
// context current (run_worker), and for some commands further on an
// operating-system thread of their own named after the command
// (run_on_named_thread), which carries no log context unless the work
// installs one; run_worker_on_named_thread does both and carries it.
// run_blocking is the runtime step alone, for commands without operation
// records; spawn_blocking starts work on a lane's thread, apart from the
// caller's, for a caller that may stop waiting for it.
//
//   return run_worker(runtime, command, [=] { return read_registry_string(...); });
//
// Work returns a value or a std::expected<value, error text>; both give
// std::expected<value, error text>, the error also being the frame's text
// for work that did not finish.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/log_context.h"
#include "core/thread.h"
#include "telemetry/operation_records.h"

namespace tarvelix::telemetry {

namespace detail {

template <class T>
struct Flattened {
  using Value = T;
  static std::expected<T, std::string> from(T value) { return value; }
};
template <class T>
struct Flattened<std::expected<T, std::string>> {
  using Value = T;
  static std::expected<T, std::string> from(std::expected<T, std::string> outcome) { return outcome; }
};

template <class Work>
using WorkResult = Flattened<std::invoke_result_t<Work&>>;

// The runtime's description of work that did not finish:
// "task <id> panicked with message <quoted message>".
std::string failed_task_description(std::uint64_t task, const core::JobFailure& failure);
std::uint64_t next_task_id();

}  // namespace detail

// Work spawned with the caller's log context current, known by the task
// number that the runtime's descriptions name.
template <class T>
class BlockingJob {
 public:
  BlockingJob(std::uint64_t task, core::JobHandle<T> handle) : task_(task), handle_(std::move(handle)) {}

  // The work's value; the description of the job's failure otherwise. On
  // a lane thread, the wait can deadlock as JobHandle::wait says: spawn only
  // onto a lane whose jobs wait for none of the caller's.
  std::expected<typename core::JobHandle<T>::Value, std::string> wait() {
    auto finished = handle_.wait();
    if (!finished) return std::unexpected(describe(finished.error()));
    return std::move(*finished);
  }

 private:
  std::string describe(const core::JobFailure& failure) const {
    return detail::failed_task_description(task_, failure);
  }

  std::uint64_t task_;
  core::JobHandle<T> handle_;
};

template <class Work>
BlockingJob<std::invoke_result_t<Work&>> spawn_blocking(core::TaskRuntime& runtime, core::Lane lane, Work work) {
  const auto task = detail::next_task_id();
  return {task, core::spawn_blocking_with_log_context(runtime, lane, std::move(work))};
}

// Work returning a value, run in place (TaskRuntime::block_in_place) with
// the caller's log context current; the error is the runtime's description
// of a job that did not finish.
template <class Work>
std::expected<std::invoke_result_t<Work&>, std::string> run_blocking(core::TaskRuntime& runtime, Work work) {
  const auto task = detail::next_task_id();
  auto finished = core::block_in_place_with_log_context(runtime, std::move(work));
  if (!finished) return std::unexpected(detail::failed_task_description(task, finished.error()));
  return std::move(*finished);
}

template <class Work>
std::expected<typename detail::WorkResult<Work>::Value, std::string> run_worker(core::TaskRuntime& runtime,
                                                                                std::string_view command, Work work) {
  using Result = detail::WorkResult<Work>;
  auto finished = run_blocking(runtime, [work = std::move(work)]() mutable { return Result::from(work()); });
  if (!finished) return std::unexpected(worker_failure_text(command, core::JobFailure{std::move(finished.error())}));
  return std::move(*finished);
}

namespace detail {

// Runs `work` on a thread named `name` that `spawn` starts, and joins it.
template <class Work>
std::expected<typename WorkResult<Work>::Value, std::string> run_joined(std::string_view name,
                                                                        decltype(&core::spawn_thread) spawn,
                                                                        Work& work) {
  auto result = [&work] { return WorkResult<Work>::from(work()); };
  auto outcome = core::run_joined_thread(spawn, {.name = std::string(name)}, result);
  if (outcome) return *std::move(outcome);
  const auto& spawn_error = outcome.error().spawn_error;
  // The work's panic was reported on its thread; only that it happened is told.
  return std::unexpected(std::string(name) +
                         (spawn_error ? " thread spawn failed: " + *spawn_error : " thread panicked"));
}

}  // namespace detail

template <class Work>
std::expected<typename detail::WorkResult<Work>::Value, std::string> run_on_named_thread(std::string_view name,
                                                                                         Work work) {
  return detail::run_joined(name, core::spawn_thread, work);
}

// run_worker whose work runs further on a new thread named `name`, with a
// copy of the lane thread's log context current there while it runs.
template <class Work>
auto run_worker_on_named_thread(core::TaskRuntime& runtime, std::string_view name, Work work) {
  return run_worker(runtime, name, [name = std::string(name), work = std::move(work)]() mutable {
    return detail::run_joined(name, core::spawn_thread_with_log_context, work);
  });
}

}  // namespace tarvelix::telemetry

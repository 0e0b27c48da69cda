#pragma once
// The correlation record of a native operation and the places where the
// current one lives: a per-thread slot and a per-task slot (the task slot is
// filled only inside scope_log_context, on the thread running the task).

#include <optional>
#include <string>
#include <utility>

#include "core/decode.h"
#include "core/json.h"
#include "core/task_runtime.h"

namespace tarvelix::core {

struct LogContext {
  std::optional<std::string> observation_key;
  std::optional<std::string> trace_id;
  std::optional<std::string> span_id;
  std::optional<std::string> parent_span_id;
  std::optional<std::string> request_id;
  std::optional<std::string> order_id;
  std::optional<std::string> connect_id;
  std::optional<std::string> user_id;

  bool operator==(const LogContext&) const = default;
};

// Reads the page's form: an object of the eight snake_case keys (others
// ignored, null = absent) or an array of exactly eight texts or nulls.
decode::Result<LogContext> decode_log_context(const Json& value);

// The written form: the present fields among trace_id .. user_id, in that
// order; observation_key never. The empty context is {}.
Json log_context_to_json(const LogContext& context);

LogContext current_log_context();
void set_current_log_context(const LogContext& context);
void restore_log_context(LogContext saved);

namespace detail {
// Puts `context` into the calling thread's task slot, non-null only while a
// task body runs inside scope_log_context on this thread, and returns the
// slot's previous value.
const LogContext* exchange_task_log_context(const LogContext* context);
// Puts `context` into the calling thread's slot and returns the slot's
// previous value (not the task slot's, which current_log_context prefers).
LogContext exchange_thread_log_context(LogContext context);
}  // namespace detail

// Runs `work` with `context` as this thread's context; the previous one is
// back afterwards, also when `work` throws.
template <class F>
auto run_with_log_context(LogContext context, F&& work) -> decltype(work()) {
  struct Restore {
    LogContext saved;
    ~Restore() { restore_log_context(std::move(saved)); }
  } restore{detail::exchange_thread_log_context(std::move(context))};
  return work();
}

// Runs `body` (part of the current task) with `context` in the task slot;
// scopes nest, the inner one hiding the outer until it ends.
template <class F>
auto scope_log_context(LogContext context, F&& body) -> decltype(body()) {
  struct Scope {
    const LogContext* outer;
    ~Scope() { detail::exchange_task_log_context(outer); }
  } scope{detail::exchange_task_log_context(&context)};
  return body();
}

namespace detail {

// `work`, run with a copy of the context current now installed.
template <class F>
auto with_current_log_context(F&& work) {
  return [context = current_log_context(), work = std::forward<F>(work)]() mutable {
    return run_with_log_context(std::move(context), work);
  };
}

}  // namespace detail

// Blocking work that the caller waits for (TaskRuntime::block_in_place),
// with a copy of the caller's current context installed for the work's run.
template <class F>
auto block_in_place_with_log_context(TaskRuntime& runtime, F&& work) {
  return runtime.block_in_place(detail::with_current_log_context(std::forward<F>(work)));
}

// Work spawned onto `lane` (TaskRuntime::spawn_blocking), with a copy of the
// caller's context at the spawn installed for the work's run.
template <class F>
auto spawn_blocking_with_log_context(TaskRuntime& runtime, Lane lane, F&& work) {
  return runtime.spawn_blocking(lane, detail::with_current_log_context(std::forward<F>(work)));
}

}  // namespace tarvelix::core

#include "telemetry/native_worker.h"

#include <atomic>

#include "core/debug_text.h"

namespace tarvelix::telemetry::detail {

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::string failed_task_description(std::uint64_t task, const core::JobFailure& failure) {
  return "task " + std::to_string(task) + " panicked with message " + core::debug_quoted(failure.message);
}

}  // namespace tarvelix::telemetry::detail

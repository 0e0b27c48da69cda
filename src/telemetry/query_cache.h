#pragma once
// The process-wide memory of the last recorded result per query key.

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/log_context.h"
#include "core/poison_mutex.h"

namespace tarvelix::telemetry {

struct QueryObservationEntry {
  std::string name;
  core::LogContext context;  // summaries are written with it
  std::chrono::steady_clock::time_point window_start;
  std::uint64_t result_hash = 0;
  std::uint64_t repeat_count = 0;
  std::int64_t first_occurred_at = 0;
  std::int64_t last_occurred_at = 0;
};

using QueryObservationCache = core::PoisonMutex<std::unordered_map<std::string, QueryObservationEntry>>;

}  // namespace tarvelix::telemetry

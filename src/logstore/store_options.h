#pragma once
// Clock, environment, size limits and pauses of the store. The defaults are
// the product's values; tests scale them down to reach the limits quickly.

#include <chrono>
#include <cstdint>

#include <memory>

#include "platform/clock.h"
#include "platform/environment.h"

namespace tarvelix::logstore {

inline constexpr std::int64_t kSettledMaxAgeMicros = 259'200'000'000;    // 3 days
inline constexpr std::int64_t kPendingMaxAgeMicros = 1'209'600'000'000;  // 14 days
inline constexpr std::size_t kWriterQueueCapacity = 128;
inline constexpr std::size_t kMessagesPerBatch = 64;

struct StoreLimits {
  std::uint64_t upload_record_bytes = 4'194'304;          // larger bodies stay local
  std::uint64_t memory_budget_bytes = 33'554'432;         // bodies queued, not yet written
  std::uint64_t used_prune_start_bytes = 738'197'504;     // used pages >= this start pruning
  std::uint64_t used_prune_continue_bytes = 671'088'640;  // pending pruning runs while used > this
  std::uint64_t folder_prune_bytes = 838'860'800;         // folder > this starts/continues pruning
  std::uint64_t folder_hard_limit_bytes = 922'746'880;    // folder > this refuses writes
  std::uint64_t panic_folder_limit_bytes = 1'006'632'960;
  std::uint64_t panic_file_limit_bytes = 65'536;
};

struct WriterPauses {
  std::chrono::milliseconds busy_retry{100};
  std::chrono::milliseconds retention_interval{60'000};
  std::chrono::milliseconds reply_wait{2'000};  // of submit_records_and_wait
};

struct StoreOptions {
  std::shared_ptr<platform::Clock> clock = platform::make_system_clock();  // may read before 1970
  std::shared_ptr<const platform::Environment> environment = platform::make_process_environment();
  StoreLimits limits;
  WriterPauses pauses;
};

}  // namespace tarvelix::logstore

#pragma once
// The "telemetry-upload" thread: in cycles it posts the next batch of pending
// records to the API server and settles them with the acknowledgment, runs
// retention now and then, backs off after failures and honours Retry-After.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "logstore/telemetry_store.h"
#include "logstore/upload_batch.h"
#include "platform/clock.h"
#include "telemetry/telemetry_options.h"
#include "telemetry/upload_signal.h"

namespace tarvelix::telemetry {

inline constexpr const char* kUploadPath = "/telemetry/logs/batch";

enum class CycleResult { success, rate_limited, failure };

// What one cycle did, for observers (tests, benchmarks); nothing records it.
struct UploadCycleReport {
  CycleResult result = CycleResult::success;
  std::string error;                        // the failure's text
  std::size_t records_sent = 0;             // records posted in this cycle
  std::chrono::milliseconds next_delay{0};  // before any wait scaling
  unsigned failures = 0;                    // consecutive failures counted so far
};

using UploadCycleObserver = std::function<void(const UploadCycleReport&)>;

struct UploadWorkerParams {
  std::filesystem::path folder;
  std::string url;
  std::shared_ptr<UploadSignal> signal;
  std::shared_ptr<logstore::TelemetryStore> store;
  UploadTimings timings;
  std::shared_ptr<platform::Clock> clock = platform::make_system_clock();
  logstore::StoreOptions store_options;
  UploadCycleObserver on_cycle;
};

// The thread body. Returns at once if the HTTP client cannot be made, and
// otherwise only when the signal says stopping.
void telemetry_upload_worker(UploadWorkerParams params);

// False only when every record is a "telemetry.upload.rejected" warning.
bool batch_has_non_rejection_events(const logstore::UploadBatch& batch);

}  // namespace tarvelix::telemetry

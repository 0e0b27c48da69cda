#pragma once
// Limits, clocks and pauses of the telemetry layer. The defaults are the
// product's values; tests shorten the pauses and move the files.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "logstore/store_options.h"
#include "platform/clock.h"

namespace tarvelix::telemetry {

using std::chrono::milliseconds;

struct UploadCycleReport;  // upload_worker.h

struct StartupBufferLimits {
  std::size_t max_records = 4096;
  std::uint64_t max_bytes = 33'554'432;
};

struct EarlyLogLimits {
  std::uint64_t append_limit_bytes = 33'554'432;  // no line is added to a larger file
  std::uint64_t import_limit_bytes = 67'108'864;  // a larger file is not imported
  std::size_t import_chunk_records = 100;
};

struct QueryCacheLimits {
  std::size_t max_entries = 128;
  milliseconds repeat_window{30'000};
};

struct ShutdownTimings {
  milliseconds flush_limit{800};
  milliseconds upload_deadline{2'000};  // from the start of the routine
};

struct UploadTimings {
  milliseconds connect_timeout{3'000};
  milliseconds request_timeout{10'000};
  milliseconds retention_interval{60'000};
  // Multiplies every wait between cycles (delays stay in their own units
  // for the cycle reports), so tests can run back-off in milliseconds.
  double wait_scale = 1.0;
  std::size_t max_acknowledgment_bytes = 1'048'576;
};

struct TelemetryOptions {
  StartupBufferLimits buffer;
  EarlyLogLimits early_log;
  QueryCacheLimits query_cache;
  ShutdownTimings shutdown;
  UploadTimings upload;
  std::size_t startup_chunk_records = 100;  // buffered records per submission at start-up
  // Empty: default_early_log_path() (the local app data's file named after the executable's path).
  std::filesystem::path early_log_path;
  // Record times, the upload worker's waits and the shutdown wait.
  std::shared_ptr<platform::Clock> clock = platform::make_system_clock();
  logstore::StoreOptions store;
  // Sees every upload cycle's outcome (tests and benchmarks).
  std::function<void(const UploadCycleReport&)> on_upload_cycle;
};

}  // namespace tarvelix::telemetry

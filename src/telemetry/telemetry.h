#pragma once
// The telemetry values of one process: the start-up buffer, the published
// store and upload signal, the run identifier, the process-start instant,
// the query-observation cache and the once-only flags. The host uses the
// process's instance; tests make their own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/poison_mutex.h"
#include "core/thread.h"
#include "logstore/log_record.h"
#include "logstore/telemetry_store.h"
#include "telemetry/query_cache.h"
#include "telemetry/set_once.h"
#include "telemetry/telemetry_options.h"
#include "telemetry/upload_signal.h"

namespace tarvelix::telemetry {

// The source of the host's own records; the page's records carry "web".
inline constexpr const char* kNativeSource = "native";

struct StartupBuffer {
  std::vector<logstore::LogRecord> records;  // oldest first
  std::uint64_t total_bytes = 0;             // of their JSON form
  std::uint64_t dropped = 0;                 // refused since last emptied
};

class Telemetry {
 public:
  explicit Telemetry(TelemetryOptions options = {});
  // Stops, as stop() does.
  ~Telemetry();
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  const TelemetryOptions& options() const { return options_; }
  std::int64_t now_micros() const;
  std::chrono::steady_clock::time_point steady_now() const { return options_.clock->steady_now(); }

  // Made on first read; the same text for the life of the instance.
  const std::string& app_run_id();
  // The instant of the first call, to which sinceEntryMs refers.
  std::chrono::steady_clock::time_point process_start_instant();

  std::filesystem::path early_log_path() const;

  // The buffer lock also orders buffering against publication of the store.
  core::PoisonMutex<StartupBuffer>& startup_buffer() { return buffer_; }
  SetOnce<logstore::TelemetryStore>& published_store() { return store_; }
  SetOnce<UploadSignal>& published_upload_signal() { return signal_; }
  QueryObservationCache& query_cache() { return query_cache_; }

  std::atomic<bool>& page_ready_called() { return page_ready_called_; }
  std::atomic<bool>& shutdown_started() { return shutdown_started_; }

  // Starts a thread that stop() ends and joins; an error text once stopped.
  std::expected<void, std::string> start_thread(core::ThreadOptions options, std::function<void()> body);

  // Tells the upload worker to stop (a request in flight is abandoned) and
  // joins every thread this instance started, start-up's included; no thread
  // starts after it. The process's instance is never destroyed, so the host
  // calls this before it returns from main: static destruction tears down
  // what these threads use (OpenSSL, libcurl).
  void stop();

 private:
  TelemetryOptions options_;
  std::once_flag run_id_once_;
  std::string app_run_id_;
  std::once_flag start_once_;
  std::chrono::steady_clock::time_point start_instant_;
  core::PoisonMutex<StartupBuffer> buffer_;
  SetOnce<logstore::TelemetryStore> store_;
  SetOnce<UploadSignal> signal_;
  QueryObservationCache query_cache_;
  std::atomic<bool> page_ready_called_ = false;
  std::atomic<bool> shutdown_started_ = false;
  std::mutex threads_mutex_;
  std::vector<std::jthread> threads_;
  bool stopped_ = false;  // under threads_mutex_
};

// The process's instance (created on first use, never destroyed).
Telemetry& process_telemetry();

// Makes `telemetry` the process's instance while the guard lives, so that
// records from threads that may outlive a host (telemetry/records.h) and from
// the commands of a shell without a host context land in a test's own telemetry.
class ScopedProcessTelemetry {
 public:
  explicit ScopedProcessTelemetry(Telemetry& telemetry);
  ~ScopedProcessTelemetry();
  ScopedProcessTelemetry(const ScopedProcessTelemetry&) = delete;
  ScopedProcessTelemetry& operator=(const ScopedProcessTelemetry&) = delete;

 private:
  Telemetry* previous_;
};

}  // namespace tarvelix::telemetry

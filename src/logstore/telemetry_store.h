#pragma once
// The open store shared by every holder, and how records reach the
// "telemetry-writer" thread: a memory budget, a queue of 128 messages that
// never makes a sender wait, and optional replies for callers that wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log_context.h"
#include "logstore/log_record.h"
#include "logstore/reply_channel.h"
#include "logstore/store_options.h"

namespace tarvelix::logstore {

inline constexpr const char* kWriterThreadName = "telemetry-writer";
inline constexpr const char* kStderrMirrorVariable = "TARVELIX_LOG_STDERR";
inline constexpr const char* kMemoryBufferFullError = "log memory buffer full";
inline constexpr const char* kWriterQueueFullError = "log writer queue full";
inline constexpr const char* kFlushQueueFullError = "sending on a full channel";
inline constexpr const char* kFlushQueueClosedError = "sending on a closed channel";

class WriterQueueSender;  // the sending end of the writer queue

// Counters shared by the store and its writer thread.
struct WriterCounters {
  std::atomic<std::uint64_t> pending_bytes{0};    // accepted bodies not yet written
  std::atomic<std::uint64_t> dropped_records{0};  // lost since the last report
};

class TelemetryStore {
 public:
  TelemetryStore(std::unique_ptr<WriterQueueSender> sender, std::filesystem::path folder,
                 std::string source_instance_id, std::string source, std::shared_ptr<WriterCounters> counters,
                 RecordJson base_attributes, StoreOptions options);
  ~TelemetryStore();  // closes the writer queue; the writer ends once it has drained it
  TelemetryStore(const TelemetryStore&) = delete;
  TelemetryStore& operator=(const TelemetryStore&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  const std::string& source_instance_id() const { return source_instance_id_; }
  const std::string& source() const { return source_; }
  // The opener's attributes plus installation_id.
  const RecordJson& base_attributes() const { return base_attributes_; }
  // For the upload worker's connections: the same clock and limits.
  const StoreOptions& options() const { return options_; }

  std::uint64_t pending_bytes() const { return counters_->pending_bytes.load(); }
  std::uint64_t dropped_records() const { return counters_->dropped_records.load(); }

  // The sequence number of the next record (the first is 1).
  std::uint64_t take_source_seq() { return source_seq_.fetch_add(1) + 1; }

 private:
  friend WriteResult submit_records(TelemetryStore&, std::vector<TelemetryRecord>, std::optional<ReplySender>);
  friend WriteResult flush_writer(TelemetryStore&, std::chrono::milliseconds);
  friend void check_store_file(TelemetryStore&);
  friend void log_record(TelemetryStore&, std::string_view, std::string_view, std::string_view, std::string_view,
                         const core::LogContext&, RecordJson);

  std::unique_ptr<WriterQueueSender> sender_;
  std::filesystem::path folder_;
  std::string source_instance_id_;
  std::string source_;
  std::shared_ptr<WriterCounters> counters_;
  RecordJson base_attributes_;
  StoreOptions options_;
  std::atomic<std::uint64_t> source_seq_{0};
};

// Opens the writer connection, reads or creates installation_id, starts the
// writer thread and imports panic files of earlier runs.
std::expected<std::shared_ptr<TelemetryStore>, std::string> open_telemetry_store(std::filesystem::path folder,
                                                                                 std::string source,
                                                                                 RecordJson base_attributes,
                                                                                 StoreOptions options = {});

// Builds and queues one record; never fails and never waits. A record that
// cannot be queued is counted as dropped. Mirrors the record to standard
// error when TARVELIX_LOG_STDERR is exactly "1".
void log_record(TelemetryStore& store, std::string_view level, std::string_view module, std::string_view event,
                std::string_view message, const core::LogContext& context, RecordJson fields);

// Validates every record, reserves its bytes and queues them as one message;
// does not wait. The reply, if given, comes once the writer has run the batch.
WriteResult submit_records(TelemetryStore& store, std::vector<TelemetryRecord> records,
                           std::optional<ReplySender> reply = std::nullopt);

// submit_records, then waits (2 s by default) until the writer has stored them.
WriteResult submit_records_and_wait(TelemetryStore& store, std::vector<TelemetryRecord> records);

// Succeeds once the writer has processed every message queued before it.
WriteResult flush_writer(TelemetryStore& store, std::chrono::milliseconds limit);

// Asks the writer, without waiting, to make sure it still writes to the file
// at the store's path: once that file has been removed or replaced, the
// writer opens the store there again and records the gap. Records queued
// after this call go to the store the path names by then. A full queue
// skips the check until the next call.
void check_store_file(TelemetryStore& store);

}  // namespace tarvelix::logstore

#include "logstore/writer_loop.h"

#include "logstore/retention.h"

namespace tarvelix::logstore {
namespace {

// What one pass of the writer takes from the queue.
struct Batch {
  std::vector<PreparedRecord> records;
  std::vector<ReplySender> replies;
  std::uint64_t bytes = 0;
  std::uint64_t unanswered_records = 0;  // of messages without a reply
  bool check_file = false;

  void add(WriterMessage message) {
    if (std::holds_alternative<FileCheckMessage>(message)) {
      check_file = true;
      return;
    }
    if (auto* flush = std::get_if<FlushMessage>(&message)) {
      replies.push_back(std::move(flush->reply));
      return;
    }
    auto& write = std::get<WriteMessage>(message);
    if (write.reply) {
      replies.push_back(std::move(*write.reply));
    } else {
      unanswered_records += write.records.size();
    }
    bytes += write.bytes;
    records.insert(records.end(), std::make_move_iterator(write.records.begin()),
                   std::make_move_iterator(write.records.end()));
  }
};

// Busy and locked mean the upload connection holds the file for a moment.
StoreResult<RetentionReport> insert_until_not_busy(StoreConnection& connection,
                                                   const std::vector<PreparedRecord>& records) {
  for (;;) {
    auto inserted = insert_records(connection, records);
    if (inserted || !inserted.error().is_busy_or_locked()) return inserted;
    connection.options().clock->sleep_for(connection.options().pauses.busy_retry);
  }
}

void warn_about_batch(TelemetryStore& store, const Batch& batch, std::uint64_t upload_limit) {
  for (const PreparedRecord& record : batch.records) {
    if (record.body.size() <= upload_limit) continue;
    log_record(store, kLevelWarn, "telemetry", "telemetry.record.local_only",
               "Complete record exceeds upload limit and remains in the local queue", core::LogContext{},
               RecordJson{{"original_event_id", record.id},
                          {"bytes", record.body.size()},
                          {"limit_bytes", upload_limit},
                          {"reason", "record_too_large_kept_locally"}});
  }
}

// Records written to a store file that has been removed go with it. So the
// store is opened at its path again, as at start (private, the same
// installation_id), and a warning says since when records may be missing:
// `file_seen_at`, the last time the file was found in place.
void reopen_if_removed(WriterContext& context, std::int64_t& file_seen_at) {
  StoreConnection& connection = context.connection;
  auto moved = connection.database().file_has_moved();
  if (!moved) return;
  if (!*moved) {
    file_seen_at = connection.now();
    return;
  }
  auto store = context.store.lock();
  if (!store) return;
  // A failure keeps the old connection; the next check tries again.
  auto fresh = open_store_connection(connection.folder(), connection.options());
  if (!fresh) return;
  const std::string installation_id = store->base_attributes().value("installation_id", "");
  if (!store_installation_id(fresh->database(), installation_id)) return;
  connection = std::move(*fresh);
  log_record(*store, kLevelWarn, "telemetry", "telemetry.store.reopened",
             "Log store files were removed while running; a new store was opened in their place", core::LogContext{},
             RecordJson{{"files_last_seen_at", file_seen_at}, {"reason", "store_files_removed"}});
  file_seen_at = connection.now();
}

}  // namespace

void run_writer_loop(WriterContext context) {
  StoreConnection& connection = context.connection;
  const StoreOptions& options = connection.options();
  WriterCounters& counters = *context.counters;
  platform::Clock& clock = *options.clock;
  auto last_retention = clock.steady_now();
  std::int64_t file_seen_at = connection.now();

  while (auto first = context.receiver.receive()) {
    Batch batch;
    batch.add(std::move(*first));
    for (std::size_t taken = 1; taken < kMessagesPerBatch; ++taken) {
      auto more = context.receiver.try_receive();
      if (!more) break;
      batch.add(std::move(*more));
    }

    if (batch.check_file) reopen_if_removed(context, file_seen_at);
    auto inserted = insert_until_not_busy(connection, batch.records);
    if (inserted) {
      if (auto store = context.store.lock()) report_retention(*store, *inserted);
    } else {
      counters.dropped_records.fetch_add(batch.unanswered_records);
    }
    counters.pending_bytes.fetch_sub(batch.bytes);

    for (ReplySender& reply : batch.replies) {
      if (inserted) {
        reply.send({});
      } else {
        reply.send(std::unexpected(inserted.error().message));
      }
    }

    if (clock.steady_now() - last_retention >= options.pauses.retention_interval) {
      if (auto report = enforce_retention(connection)) {
        if (auto store = context.store.lock()) report_retention(*store, *report);
      }
      last_retention = clock.steady_now();  // a failed pass waits a full interval too
    }

    if (!inserted) continue;
    if (auto store = context.store.lock()) {
      warn_about_batch(*store, batch, options.limits.upload_record_bytes);
      if (const std::uint64_t dropped = counters.dropped_records.exchange(0); dropped != 0) {
        log_record(*store, kLevelWarn, "telemetry", "telemetry.records.dropped", "Log records were dropped",
                   core::LogContext{}, RecordJson{{"count", dropped}});
      }
    }
  }
}

}  // namespace tarvelix::logstore

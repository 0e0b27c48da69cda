/*
 * Opens the store and carries records from callers to the writer thread. Opening sets up the
 * connection on the calling thread, then moves it with the queue's receiving end into a detached
 * thread; the store keeps the sending end. A submission prepares its records, reserves their bytes
 * in the shared pending_bytes and queues one message, and the writer subtracts those bytes after
 * its insert attempt, successful or not. Callers that want the outcome put a reply sender in the
 * message.
 */
#include "logstore/telemetry_store.h"

#include <unistd.h>

#include "core/thread.h"
#include "logstore/panic_file.h"
#include "logstore/record.h"
#include "logstore/store_connection.h"
#include "logstore/writer_loop.h"
#include "logstore/writer_queue.h"

namespace tarvelix::logstore {
namespace {

constexpr const char* kReadInstallationId = "SELECT value FROM metadata WHERE key='installation_id'";

// A read failure of any kind gives a new identifier instead.
std::string read_or_make_installation_id(sqlite::Database& db) {
  auto statement = db.prepare(kReadInstallationId);
  if (statement) {
    auto row = statement->step();
    if (row && *row) return std::string(statement->column_text(0));
  }
  return new_event_id();
}

void mirror_to_stderr(const platform::Environment& environment, const TelemetryRecord& record) {
  if (environment.get(kStderrMirrorVariable) != "1") return;
  const std::string line = "[telemetry] " + record_json_text(record) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());  // one write: lines never interleave
}

// Adds `bytes` to pending_bytes unless that would pass the budget.
bool reserve(std::atomic<std::uint64_t>& pending, std::uint64_t bytes, std::uint64_t budget) {
  // Subtracting from the budget instead of adding to current rules out overflow, and testing bytes
  // first keeps the subtraction from wrapping. With a budget of 100 and 70 pending, 30 is accepted
  // (70 > 70 is false) and 31 is refused (70 > 69). A failed exchange reloads current, so the test
  // repeats against what other threads reserved meanwhile.
  std::uint64_t current = pending.load();
  do {
    if (bytes > budget || current > budget - bytes) return false;
  } while (!pending.compare_exchange_weak(current, current + bytes));
  return true;
}

}  // namespace

TelemetryStore::TelemetryStore(std::unique_ptr<WriterQueueSender> sender, std::filesystem::path folder,
                               std::string source_instance_id, std::string source,
                               std::shared_ptr<WriterCounters> counters, RecordJson base_attributes,
                               StoreOptions options)
    : sender_(std::move(sender)),
      folder_(std::move(folder)),
      source_instance_id_(std::move(source_instance_id)),
      source_(std::move(source)),
      counters_(std::move(counters)),
      base_attributes_(std::move(base_attributes)),
      options_(std::move(options)) {}

// Defined here, where WriterQueueSender is complete: the header only declares it, and unique_ptr
// needs the full type to delete it.
TelemetryStore::~TelemetryStore() = default;

std::expected<std::shared_ptr<TelemetryStore>, std::string> open_telemetry_store(std::filesystem::path folder,
                                                                                 std::string source,
                                                                                 RecordJson base_attributes,
                                                                                 StoreOptions options) {
  if (base_attributes.is_null()) base_attributes = RecordJson::object();
  if (!base_attributes.is_object()) return std::unexpected("base attributes must be a JSON object");
  auto connection = open_store_connection(folder, options);
  if (!connection) return std::unexpected(connection.error().message);
  const std::string installation_id = read_or_make_installation_id(connection->database());
  if (auto stored = store_installation_id(connection->database(), installation_id); !stored) {
    return std::unexpected(stored.error().message);
  }
  // Replaces any installation_id among the caller's attributes. The writer reads it back from here
  // when it reopens a removed store file.
  base_attributes["installation_id"] = installation_id;

  auto queue = std::make_shared<WriterQueue>(kWriterQueueCapacity);
  auto counters = std::make_shared<WriterCounters>();
  auto store =
      std::make_shared<TelemetryStore>(std::make_unique<WriterQueueSender>(queue), std::move(folder), new_event_id(),
                                       std::move(source), counters, std::move(base_attributes), std::move(options));

  // std::function needs a copyable body; the context moves into the loop.
  auto context = std::make_shared<WriterContext>(
      WriterContext{WriterQueueReceiver(queue), std::move(*connection), store, counters});
  auto thread = core::spawn_thread(core::ThreadOptions{kWriterThreadName, 0},
                                   [context] { run_writer_loop(std::move(*context)); });
  if (!thread) return std::unexpected(thread.error());
  thread->detach();  // the writer ends by itself once the last holder lets go

  import_panic_files(*store);
  return store;
}

void log_record(TelemetryStore& store, std::string_view level, std::string_view module, std::string_view event,
                std::string_view message, const core::LogContext& context, RecordJson fields) {
  TelemetryRecord record = build_record(store, level, module, event, message, context, std::move(fields));
  // Mirrored before the record is moved away and before queueing, so a record that is then dropped
  // still reaches standard error.
  mirror_to_stderr(*store.options().environment, record);
  std::vector<TelemetryRecord> records;
  records.push_back(std::move(record));
  // The writer logs its own warnings through this function, so waiting for queue space here would
  // block the thread that frees it.
  if (!submit_records(store, std::move(records))) store.counters_->dropped_records.fetch_add(1);
}

WriteResult submit_records(TelemetryStore& store, std::vector<TelemetryRecord> records,
                           std::optional<ReplySender> reply) {
  WriteMessage message;
  message.records.reserve(records.size());
  for (TelemetryRecord& record : records) {
    auto prepared = prepare_record(std::move(record));
    // One bad record refuses the whole call, before anything is reserved or queued.
    if (!prepared) return std::unexpected(prepared.error());
    message.bytes += prepared->body.size();
    message.records.push_back(std::move(*prepared));
  }
  std::atomic<std::uint64_t>& pending = store.counters_->pending_bytes;
  // Reserved before sending, because the writer may subtract the bytes as soon as the message is
  // queued; in the other order the unsigned counter could wrap below zero.
  if (!reserve(pending, message.bytes, store.options_.limits.memory_budget_bytes)) {
    return std::unexpected(kMemoryBufferFullError);
  }
  const std::uint64_t bytes = message.bytes;
  message.reply = std::move(reply);
  WriterMessage queued = std::move(message);
  // try_send moves from queued only on success. After a refusal the message is destroyed here with
  // its reply sender, and the reservation is taken back.
  if (store.sender_->try_send(queued) != SendOutcome::sent) {
    pending.fetch_sub(bytes);
    return std::unexpected(kWriterQueueFullError);
  }
  return {};
}

WriteResult submit_records_and_wait(TelemetryStore& store, std::vector<TelemetryRecord> records) {
  auto [sender, receiver] = make_reply_channel();
  if (auto submitted = submit_records(store, std::move(records), std::move(sender)); !submitted) {
    return submitted;
  }
  // Running out of time withdraws nothing: the records stay queued and may still be written.
  return receiver.wait(*store.options().clock, store.options().pauses.reply_wait);
}

WriteResult flush_writer(TelemetryStore& store, std::chrono::milliseconds limit) {
  auto [sender, receiver] = make_reply_channel();
  WriterMessage flush = FlushMessage{std::move(sender)};
  // The writer answers a flush after inserting the batch it was taken in, so an insert error of
  // that batch becomes the flush's result. A full queue is reported at once, without using up the
  // limit.
  switch (store.sender_->try_send(flush)) {
    case SendOutcome::sent: return receiver.wait(*store.options().clock, limit);
    case SendOutcome::full: return std::unexpected(kFlushQueueFullError);
    case SendOutcome::closed: break;
  }
  return std::unexpected(kFlushQueueClosedError);
}

void check_store_file(TelemetryStore& store) {
  // Carries no bytes, so nothing is reserved. The writer runs the check before inserting the batch
  // that contains it.
  WriterMessage check = FileCheckMessage{};
  (void)store.sender_->try_send(check);
}

}  // namespace tarvelix::logstore

// Log store hot paths: records per second through log_record into the store,
// beside a bare SQLite loop inserting the same bodies in transactions of the
// writer's batch size, and the selection of one upload batch from 100,000
// pending rows.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "logstore/record.h"
#include "logstore/store_connection.h"
#include "logstore/telemetry_store.h"
#include "logstore/upload_batch.h"
#include "platform/testing/manual_clock.h"
#include "support/temp_folder.h"

namespace logstore = tarvelix::logstore;

namespace {

// Both insert benchmarks write this many records per iteration, so their times per iteration can
// be compared directly as well as their rates.
constexpr int kRecordsPerIteration = 2'000;

using tarvelix::test_support::TempFolder;

// `i` changes only `elapsedMs`, which runs from 0 to 96 and starts over: 96 gives 96, 97 gives 0,
// 100 gives 3. These fields therefore differ in length by one digit at most.
logstore::RecordJson typical_fields(int i) {
  return logstore::RecordJson{{"operation", "native_service_query"},
                              {"outcome", "success"},
                              {"elapsedMs", i % 97},
                              {"result", {{"state", "running"}, {"pid", 4242}}}};
}

std::shared_ptr<logstore::TelemetryStore> open_store(const std::filesystem::path& folder) {
  auto store = logstore::open_telemetry_store(folder, "native", logstore::RecordJson{{"app_version", "2.0.1"}});
  if (!store) throw std::runtime_error(store.error());
  return *store;
}

// Producers never wait, so a producer faster than the disk would only see
// records dropped; keep fewer messages in flight than the queue holds.
void BM_LogRecordIntoStore(benchmark::State& state) {
  TempFolder folder;
  auto store = open_store(folder.path());
  // The body for `i` = 0 has a one-digit `elapsedMs`, the shortest these fields get, so it serves
  // as the low estimate of a message's size.
  const std::uint64_t body_bytes =
      logstore::prepare_record(logstore::build_record(*store, "debug", "native", "native.service.finished",
                                                      "Native operation completed", {}, typical_fields(0)))
          ->body.size();
  // Turns the queue's capacity in messages into bytes, less one message for the record about to be
  // sent. With a capacity of 10 and bodies of 400 bytes the limit is 3,600: at nine pending
  // messages the loop still sends the tenth, and above that it yields.
  const std::uint64_t in_flight_limit = (logstore::kWriterQueueCapacity - 1) * body_bytes;
  std::int64_t records = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRecordsPerIteration; ++i) {
      while (store->pending_bytes() > in_flight_limit) std::this_thread::yield();
      logstore::log_record(*store, "debug", "native", "native.service.finished", "Native operation completed", {},
                           typical_fields(i));
    }
    // Inside the timed loop on purpose: without the wait, an iteration would end with records
    // still queued and the rate would be that of queueing, not of storing.
    if (!logstore::flush_writer(*store, std::chrono::seconds(60))) state.SkipWithError("flush failed");
    records += kRecordsPerIteration;
  }
  // A dropped record was still counted in `records`, so any drop turns the result into an error
  // instead of an inflated rate.
  if (store->dropped_records() != 0) state.SkipWithError("records were dropped");
  state.SetItemsProcessed(records);
}
// Real time is used because the wait for the writer is part of the cost, and the CPU time of this
// thread would leave it out.
BENCHMARK(BM_LogRecordIntoStore)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The producer's share of log_record: building and writing one record.
void BM_BuildAndPrepareRecord(benchmark::State& state) {
  TempFolder folder;
  auto store = open_store(folder.path());
  int i = 0;
  for (auto _ : state) {
    // Nothing is sent to the store here; it is only what build_record needs to make a record.
    auto prepared = logstore::prepare_record(logstore::build_record(
        *store, "debug", "native", "native.service.finished", "Native operation completed", {}, typical_fields(i++)));
    benchmark::DoNotOptimize(prepared);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildAndPrepareRecord);

// Accepts the codes of a finished call only. SQLITE_ROW would throw too, which suits statements
// that return no rows.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

// The same pragmas, statement and bodies with nothing around them.
void BM_BareSqliteInsert(benchmark::State& state) {
  TempFolder folder;
  // All bodies are prepared before the loop, with a store that is released at the end of the
  // block, so the loop times SQLite and not the building of records.
  std::vector<logstore::PreparedRecord> bodies;
  {
    auto store = open_store(folder.path() / "source");
    for (int i = 0; i < kRecordsPerIteration; ++i) {
      bodies.push_back(*logstore::prepare_record(logstore::build_record(
          *store, "debug", "native", "native.service.finished", "Native operation completed", {}, typical_fields(i))));
    }
  }
  // The schema comes from the store; the connection's own settings are the
  // store's per-connection pragmas.
  if (!logstore::open_store_connection(folder.path() / "bare")) throw std::runtime_error("open failed");
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE the file must already exist, so the store's own open has to come
  // first. SQLITE_OPEN_NOMUTEX leaves it to the caller to use the connection from one thread at a
  // time, as this loop does.
  check(sqlite3_open_v2((folder.path() / "bare" / logstore::kDatabaseFileName).c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
        db);
  // These settings belong to a connection and are not kept in the database file, so they are set
  // again here. They must follow the store's, or the two benchmarks compare different durability
  // and checkpoint work.
  check(sqlite3_exec(db, "PRAGMA synchronous=FULL;PRAGMA journal_size_limit=16777216;PRAGMA wal_autocheckpoint=256;",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* insert = nullptr;
  // Prepared once and reused for every row. OR IGNORE skips a conflicting row without an error, so
  // a repeated id could be counted without being inserted.
  check(sqlite3_prepare_v2(db,
                           "INSERT OR IGNORE INTO events(id,body,occurred,queued,state,settled,reason) "
                           "VALUES(?1,?2,?3,?4,?5,?6,?7)",
                           -1, &insert, nullptr),
        db);
  const auto clock = tarvelix::platform::make_system_clock();
  std::int64_t records = 0;
  std::int64_t round = 0;
  for (auto _ : state) {
    // The same bodies are inserted in every iteration; the round number in front ("0:", then "1:")
    // keeps their ids new each time.
    const std::string prefix = std::to_string(round++) + ":";
    for (std::size_t start = 0; start < bodies.size(); start += logstore::kMessagesPerBatch) {
      check(sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr), db);
      // The last batch may be short: with 256 messages per batch, 2,000 bodies make seven full
      // transactions and one of 208.
      const std::size_t end = std::min(bodies.size(), start + logstore::kMessagesPerBatch);
      for (std::size_t i = start; i < end; ++i) {
        const std::string id = prefix + bodies[i].id;
        // `id` dies at the end of this pass while the binding outlives it, so SQLite must take a
        // copy. The body can be bound without one, because `bodies` stays unchanged until after
        // the statement is finalized.
        sqlite3_bind_text(insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, bodies[i].body.data(), static_cast<int>(bodies[i].body.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 3, bodies[i].occurred);
        sqlite3_bind_int64(insert, 4, logstore::now_micros(*clock));
        sqlite3_bind_int64(insert, 5, 0);
        sqlite3_bind_null(insert, 6);
        sqlite3_bind_null(insert, 7);
        check(sqlite3_step(insert), db);
        // A stepped statement must be reset before it can be bound again. The reset keeps the old
        // bindings, but the next pass overwrites all seven.
        sqlite3_reset(insert);
      }
      check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    records += kRecordsPerIteration;
  }
  sqlite3_finalize(insert);
  sqlite3_close_v2(db);
  state.SetItemsProcessed(records);
}
BENCHMARK(BM_BareSqliteInsert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_SelectUploadBatch(benchmark::State& state) {
  TempFolder folder;
  {
    auto store = open_store(folder.path() / "source");
    // A backlog: queued an hour ago, so the recent pass finds nothing.
    logstore::StoreOptions backlog;
    auto an_hour_ago = std::make_shared<tarvelix::platform::ManualClock>();
    an_hour_ago->set_wall(std::chrono::system_clock::now() - std::chrono::hours(1));
    backlog.clock = an_hour_ago;
    // Only this connection gets the clock set back; `store`, which builds the records, is opened
    // without it.
    auto connection = logstore::open_store_connection(folder.path() / "pending", backlog);
    if (!connection) throw std::runtime_error(connection.error().message);
    std::vector<logstore::PreparedRecord> chunk;
    for (int i = 0; i < 100'000; ++i) {
      chunk.push_back(*logstore::prepare_record(logstore::build_record(
          *store, "debug", "native", "native.service.finished", "Native operation completed", {}, typical_fields(i))));
      // Rows are inserted only when a chunk is full, and nothing is written after the loop, so the
      // total must stay a multiple of 1,000: 100,000 rows make 100 chunks.
      if (chunk.size() == 1'000) {
        if (!logstore::insert_records(*connection, chunk)) throw std::runtime_error("insert failed");
        chunk.clear();
      }
    }
  }
  // Opened again without the backlog's options, so the selection does not run on the clock that
  // was set back and sees the rows as an hour old.
  auto connection = logstore::open_store_connection(folder.path() / "pending");
  std::size_t selected = 0;
  for (auto _ : state) {
    auto batch = logstore::select_upload_batch(*connection);
    if (!batch) {
      state.SkipWithError(batch.error().c_str());
      break;
    }
    // Keeps the size of the last batch for the counter, which shows how many records the measured
    // time covers.
    selected = batch->size();
    benchmark::DoNotOptimize(batch);
  }
  state.counters["records"] = static_cast<double>(selected);
}
BENCHMARK(BM_SelectUploadBatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

/*
 * Tests the telemetry store's writer from the outside: records go in through submit_records,
 * submit_records_and_wait or log_record, and what was committed is read back over a second, raw
 * SQLite connection to the same folder. Submissions that nobody waits on need a flush_writer
 * before the file is read. Reports that the writer queues itself come after the batch that caused
 * them, so those tests flush once more. Time stands still on a manual clock unless a test moves it
 * or opens the store on the system clock. Where a full budget, a full queue or a time-out is
 * wanted, a WriteLock on the file holds the writer back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "logstore/retention.h"
#include "logstore/telemetry_store.h"
#include "store_test_support.h"

namespace tarvelix::logstore {
namespace {

using std::chrono::milliseconds;
using test_support::TempFolder;
using test_support::TestClock;

constexpr milliseconds kLongWait{10'000};

class WriterTest : public ::testing::Test {
 protected:
  // The test's manual clock, or with `real_time` the system clock, for tests
  // that let the writer's pauses and the waits on its replies run out without
  // moving the clock themselves.
  std::shared_ptr<TelemetryStore> open(StoreOptions options = {}, bool real_time = false) {
    // Replaces whatever clock the caller put into the options.
    options.clock = real_time ? platform::make_system_clock() : clock_.clock();
    // The folder belongs to the fixture, so a second open in one test finds the file that the
    // first one left.
    auto store = open_telemetry_store(folder_.path(), "native", RecordJson{{"app", "test"}}, std::move(options));
    // The helper returns a plain pointer, so a failed open has to leave by exception; GoogleTest
    // reports that as a failure of the test.
    if (!store) throw std::runtime_error(store.error());
    return *store;
  }

  // Returns the committed bodies of one event. Rows queued at the same clock reading, which is
  // usual on a clock that stands still, come in the text order of their ids.
  std::vector<std::string> stored_events(const std::string& event) {
    sqlite::Database db = test_support::open_raw(folder_.path());
    auto statement = db.prepare("SELECT body FROM events WHERE json_extract(body,'$.event')=?1 ORDER BY queued,id");
    statement->bind(1, event);
    // A failed step ends the loop just as the last row does, so callers check the number of bodies
    // before they index them.
    std::vector<std::string> bodies;
    while (statement->step().value_or(false)) bodies.emplace_back(statement->column_text(0));
    return bodies;
  }

  // Counts the writer's own reports too, so an exact count also shows that no unexpected report
  // was stored.
  std::int64_t row_count() {
    sqlite::Database db = test_support::open_raw(folder_.path());
    return test_support::query_count(db, "SELECT count(*) FROM events");
  }

  TempFolder folder_;
  // Queue times can be compared exactly, because this clock keeps its start value until a test
  // advances it.
  TestClock clock_{test_support::kJan2024Micros};
};

// Holds the store file's write lock so that the writer waits on it.
class WriteLock {
 public:
  // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would take it only at the first
  // write and leave the writer free until then.
  explicit WriteLock(const std::filesystem::path& folder) : db_(test_support::open_raw(folder)) {
    if (!db_.execute("BEGIN IMMEDIATE").has_value()) throw std::runtime_error("lock");
  }
  // May run twice, by hand and again from the destructor. The second COMMIT finds no open
  // transaction and fails, which is why the result is dropped.
  void release() { (void)db_.execute("COMMIT"); }
  ~WriteLock() { release(); }

 private:
  sqlite::Database db_;
};

TEST_F(WriterTest, StoredRecordsAreAnsweredAndCommitted) {
  auto store = open();
  // The numbers 5 and 6 are the times of occurrence; the queue time comes from the store's clock
  // instead, as the checks below show.
  std::vector<TelemetryRecord> records = {test_support::small_record("web:1", 5),
                                          test_support::small_record("web:2", 6)};
  ASSERT_TRUE(submit_records_and_wait(*store, std::move(records)).has_value());
  sqlite::Database db = test_support::open_raw(folder_.path());
  EXPECT_EQ(test_support::read_row(db, "web:1")->occurred, 5);
  EXPECT_EQ(test_support::read_row(db, "web:2")->queued, test_support::kJan2024Micros);
  // No flush is needed here: the bytes must already be given back when the waiting submitter gets
  // its answer.
  EXPECT_EQ(store->pending_bytes(), 0u);
}

TEST_F(WriterTest, LogRecordReachesTheStoreWithTheEnvelope) {
  auto store = open();
  core::LogContext context;
  context.trace_id = "t1";
  log_record(*store, "error", "native", "native.usb.pipe.slow", "[COMMON] slow", context,
             RecordJson{{"elapsedMs", 12}});
  // log_record returns no answer, so the flush is what tells that the record has been written.
  ASSERT_TRUE(flush_writer(*store, kLongWait).has_value());
  const auto bodies = stored_events("native.usb.pipe.slow");
  ASSERT_EQ(bodies.size(), 1u);
  const RecordJson record = RecordJson::parse(bodies[0]);
  // The id is the instance id and a running number, which is 1 for the first record of this store.
  EXPECT_EQ(record["event_id"], store->source_instance_id() + ":1");
  EXPECT_EQ(record["trace_id"], "t1");
  // The attribute elapsedMs is stored under the name duration_ms.
  EXPECT_EQ(record["duration_ms"], 12);
  EXPECT_EQ(record["installation_id"], store->base_attributes()["installation_id"]);
  // This comes from the base attributes that open() passes, not from the call.
  EXPECT_EQ(record["app"], "test");
}

TEST_F(WriterTest, StderrMirrorOnlyForExactlyOne) {
  auto store = open();
  // The store stays open while the variable changes, so the value has to be looked up after
  // opening. "01" and "true" show that it is compared as text, and the null entry stands for an
  // unset variable.
  for (const char* value : {"1", "true", "01", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(value == nullptr ? "unset" : value);
    if (value == nullptr) {
      ::unsetenv(kStderrMirrorVariable);
    } else {
      ::setenv(kStderrMirrorVariable, value, 1);
    }
    ::testing::internal::CaptureStderr();
    log_record(*store, "info", "telemetry", "telemetry.test", "one", {}, RecordJson::object());
    log_record(*store, "info", "telemetry", "telemetry.test", "two", {}, RecordJson::object());
    const std::string output = ::testing::internal::GetCapturedStderr();
    // The null check comes first because a std::string must not be built from a null pointer.
    if (value != nullptr && std::string(value) == "1") {
      std::istringstream lines(output);
      std::string line;
      int count = 0;
      while (std::getline(lines, line)) {
        ++count;
        ASSERT_TRUE(line.starts_with("[telemetry] ")) << line;
        // The prefix "[telemetry] " is 12 characters long, so the JSON starts at index 12.
        EXPECT_TRUE(RecordJson::parse(line.substr(12))["event"] == "telemetry.test");
      }
      EXPECT_EQ(count, 2);
      // getline would count two lines even without a final newline, so the line end is checked
      // separately.
      EXPECT_TRUE(output.ends_with("\n"));
    } else {
      EXPECT_EQ(output, "");
    }
  }
  ::unsetenv(kStderrMirrorVariable);
}

TEST_F(WriterTest, MemoryBudgetAllowsExactlyTheLimit) {
  StoreOptions options;
  options.limits.memory_budget_bytes = 1000;  // scaled from 32 MiB
  // On the system clock the writer's retries go on by themselves once the lock is released.
  auto store = open(options, true);
  WriteLock lock(folder_.path());  // keeps the reservation in place
  // 600 + 400 = 1000 bytes, which fills the budget to the last byte and is still accepted.
  std::vector<TelemetryRecord> exact = {test_support::record_of_size("a", 600), test_support::record_of_size("b", 400)};
  ASSERT_TRUE(submit_records(*store, std::move(exact)).has_value());
  EXPECT_EQ(store->pending_bytes(), 1000u);

  // 1000 + 41 would pass the limit. The refusal must leave the reservation at 1000, with nothing
  // of the new record added.
  std::vector<TelemetryRecord> one_more = {test_support::record_of_size("c", 41)};
  auto refused = submit_records(*store, std::move(one_more));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "log memory buffer full");
  EXPECT_EQ(store->pending_bytes(), 1000u);

  lock.release();
  ASSERT_TRUE(flush_writer(*store, kLongWait).has_value());
  EXPECT_EQ(store->pending_bytes(), 0u) << "the writer releases what it processed";
  EXPECT_EQ(row_count(), 2);
}

TEST_F(WriterTest, FullQueueRefusesAtOnceAndKeepsTheBudget) {
  StoreOptions options;
  options.pauses.busy_retry = milliseconds(1);
  auto store = open(options);
  WriteLock lock(folder_.path());
  // The writer takes the first record as its batch and waits out the lock,
  // sleeping on the test's clock between tries; the queue then takes 128.
  ASSERT_TRUE(submit_records(*store, {test_support::small_record("q0")}).has_value());
  // Without this wait the first record might still hold a place in the queue, and the number
  // accepted below would depend on timing.
  ASSERT_TRUE(clock_.await_sleepers(1));
  int accepted = 1;
  std::optional<std::string> refusal;
  // The bound of 300 only ends the loop if the queue never refuses. As expected, records 1 to 128
  // fill the queue and number 129 is refused.
  for (int i = 1; i < 300 && !refusal; ++i) {
    std::vector<TelemetryRecord> records = {test_support::small_record("q" + std::to_string(i))};
    const std::uint64_t before = store->pending_bytes();
    auto result = submit_records(*store, std::move(records));
    if (result) {
      ++accepted;
    } else {
      refusal = result.error();
      EXPECT_EQ(store->pending_bytes(), before);
    }
  }
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(*refusal, "log writer queue full");
  // One record in the writer's hands and 128 in the queue.
  EXPECT_EQ(accepted, 129);

  // A flush needs a place in the queue as well, so it fails at once instead of waiting for a
  // reply.
  auto flush = flush_writer(*store, kLongWait);
  ASSERT_FALSE(flush.has_value());
  EXPECT_EQ(flush.error(), "sending on a full channel");
  // log_record cannot hand a refusal to its caller, so the loss shows in the counter instead.
  log_record(*store, "info", "telemetry", "telemetry.lost", "lost", {}, RecordJson::object());
  EXPECT_EQ(store->dropped_records(), 1u);

  lock.release();
  // The clock counts microseconds: 1000 of them are the 1 ms of busy_retry set above.
  clock_.advance(1000);  // the writer's next try
  // The queue may still be full for a moment after the writer wakes.
  ASSERT_TRUE(test_support::eventually([&] { return flush_writer(*store, kLongWait).has_value(); }));
  sqlite::Database db = test_support::open_raw(folder_.path());
  // Matches the ids q0 to q128, 129 rows, and so leaves the writer's dropped report out of the
  // count.
  EXPECT_EQ(test_support::query_count(db, "SELECT count(*) FROM events WHERE id LIKE 'q%'"), accepted);
  ASSERT_TRUE(flush_writer(*store, kLongWait).has_value());  // the dropped report is queued after a batch
  const auto reports = stored_events("telemetry.records.dropped");
  ASSERT_EQ(reports.size(), 1u);
  // Only the lost log_record is counted. The refused submission and the refused flush returned
  // their errors to the caller.
  EXPECT_EQ(RecordJson::parse(reports[0])["details_json"], "{\"count\":1}");
}

TEST_F(WriterTest, OneInvalidRecordRefusesTheWholeSubmission) {
  auto store = open();
  // The bad id stands between two valid records, so the row count shows that neither the one
  // before it nor the one after it was kept.
  std::vector<TelemetryRecord> records = {test_support::small_record("ok:1"), test_support::small_record("bad id"),
                                          test_support::small_record("ok:2")};
  auto result = submit_records_and_wait(*store, std::move(records));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "invalid event_id");
  // Had a record been queued despite the refusal, it would be in the file after this flush.
  ASSERT_TRUE(flush_writer(*store, kLongWait).has_value());
  EXPECT_EQ(row_count(), 0);
  EXPECT_EQ(store->pending_bytes(), 0u);
}

TEST_F(WriterTest, FlushAndEmptySubmissionAnswerOnAnIdleStore) {
  auto store = open();
  EXPECT_TRUE(flush_writer(*store, kLongWait).has_value());
  // An empty submission still gets an answer rather than waiting until its time runs out.
  EXPECT_TRUE(submit_records_and_wait(*store, {}).has_value());
}

TEST_F(WriterTest, WaitsEndWithTheChannelTexts) {
  StoreOptions options;
  // Limits the wait inside submit_records_and_wait; flush_writer takes its limit as an argument.
  options.pauses.reply_wait = milliseconds(50);
  auto store = open(options, true);
  WriteLock lock(folder_.path());
  std::vector<TelemetryRecord> records = {test_support::small_record("late")};
  auto waited = submit_records_and_wait(*store, std::move(records));
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), "timed out waiting on channel");
  // With a wait of zero and the file still locked, the reply cannot be there in time.
  auto flushed = flush_writer(*store, milliseconds(0));
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error(), "timed out waiting on channel");
  lock.release();
  // A time-out ends only the caller's wait. The record stays with the writer and is stored once
  // the lock is gone.
  ASSERT_TRUE(flush_writer(*store, kLongWait).has_value());
  EXPECT_EQ(row_count(), 1) << "stored after the time-out";

  // The sender is moved into a local that dies at the closing brace, so its half closes without a
  // reply. Nothing moves the test's clock here, so the closing, not a time-out, must end the wait
  // below.
  auto [sender, receiver] = make_reply_channel();
  { ReplySender dropped = std::move(sender); }
  auto closed = receiver.wait(*clock_.clock(), kLongWait);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), "channel is empty and sending half is closed");
}

TEST_F(WriterTest, CapacityFailureAnswersWaitersAndCountsTheRest) {
  StoreOptions options;
  options.limits.folder_hard_limit_bytes = 2 * 1024 * 1024;  // scaled from 880 MiB
  auto store = open(options);
  // The 3 MiB filler alone exceeds the 2 MiB limit, whatever the store's own files take. It is
  // written after opening, so the opening is not affected.
  test_support::write_file(folder_.path() / "filler", std::string(3 * 1024 * 1024, 'f'));

  // Nobody waits on these two records, so their loss has to be counted. The third one is answered
  // with the error and stays out of the count, which gives the 2 in the report.
  log_record(*store, "info", "telemetry", "telemetry.unanswered", "a", {}, RecordJson::object());
  log_record(*store, "info", "telemetry", "telemetry.unanswered", "b", {}, RecordJson::object());
  std::vector<TelemetryRecord> records = {test_support::small_record("waiting")};
  auto refused = submit_records_and_wait(*store, std::move(records));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "log capacity reached while checkpoint is busy");
  EXPECT_EQ(store->pending_bytes(), 0u);

  std::filesystem::remove(folder_.path() / "filler");
  ASSERT_TRUE(flush_writer(*store, kLongWait).has_value());
  // The report is queued only after a batch, so the first flush may be answered before it is
  // stored; the second one covers it.
  ASSERT_TRUE(flush_writer(*store, kLongWait).has_value());
  EXPECT_EQ(row_count(), 1) << "only the dropped report";
  const auto reports = stored_events("telemetry.records.dropped");
  ASSERT_EQ(reports.size(), 1u);
  const RecordJson report = RecordJson::parse(reports[0]);
  EXPECT_EQ(report["level"], "warn");
  EXPECT_EQ(report["message"], "Log records were dropped");
  EXPECT_EQ(report["details_json"], "{\"count\":2}");
}

TEST_F(WriterTest, OversizedRecordWarnsOnceAndDoesNotBlock) {
  auto store = open();
  // The limit is 4 * 1024 * 1024 = 4,194,304 bytes. A record of exactly that size passes without a
  // warning, one byte more brings it.
  std::vector<TelemetryRecord> records = {test_support::record_of_size("huge", 4'194'305),
                                          test_support::record_of_size("limit", 4'194'304)};
  ASSERT_TRUE(submit_records_and_wait(*store, std::move(records)).has_value());
  std::vector<TelemetryRecord> after = {test_support::small_record("after")};
  ASSERT_TRUE(submit_records_and_wait(*store, std::move(after)).has_value());
  ASSERT_TRUE(flush_writer(*store, kLongWait).has_value());

  const auto warnings = stored_events("telemetry.record.local_only");
  ASSERT_EQ(warnings.size(), 1u);
  const RecordJson warning = RecordJson::parse(warnings[0]);
  EXPECT_EQ(warning["level"], "warn");
  EXPECT_EQ(warning["message"], "Complete record exceeds upload limit and remains in the local queue");
  // details_json is a string that itself holds JSON, so it is parsed a second time.
  EXPECT_EQ(RecordJson::parse(warning["details_json"].get<std::string>()),
            (RecordJson{{"original_event_id", "huge"},
                        {"bytes", 4194305},
                        {"limit_bytes", 4194304},
                        {"reason", "record_too_large_kept_locally"}}));
  EXPECT_EQ(warning["reason"], "record_too_large_kept_locally");
  sqlite::Database db = test_support::open_raw(folder_.path());
  // The oversized record is stored all the same, but in state 2, while the normal record submitted
  // after it gets state 0.
  EXPECT_EQ(test_support::read_row(db, "huge")->state, 2);
  EXPECT_EQ(test_support::read_row(db, "after")->state, 0);
}

TEST_F(WriterTest, InstallationIdSurvivesReopening) {
  std::string first_id;
  std::string first_instance;
  {
    // The inner scope releases the first store before the second opens. The installation id has to
    // come back from the folder, whereas the instance id is new at each opening.
    auto store = open();
    first_id = store->base_attributes()["installation_id"];
    first_instance = store->source_instance_id();
  }
  auto store = open();
  EXPECT_EQ(store->base_attributes()["installation_id"], first_id);
  EXPECT_NE(store->source_instance_id(), first_instance);
  EXPECT_EQ(first_id.size(), 32u);
}

TEST_F(WriterTest, BaseAttributesMustBeAnObject) {
  // Called directly, since the fixture's open() would turn the expected error into an exception.
  auto store = open_telemetry_store(folder_.path(), "native", RecordJson::array());
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(), "base attributes must be a JSON object");
}

TEST_F(WriterTest, ReleasingTheStoreDrainsTheQueueAndEndsTheWriter) {
  {
    auto store = open();
    // Twenty records are far below the 128 places of the queue, so none can be refused even if the
    // writer has not started on them.
    for (int i = 0; i < 20; ++i) {
      log_record(*store, "info", "telemetry", "telemetry.drain", "x", {}, RecordJson::object());
    }
  }
  // The writer's connection is the last one: closing it removes the log file.
  EXPECT_TRUE(test_support::eventually([&] { return !std::filesystem::exists(folder_.path() / "logs.sqlite-wal"); }));
  // Read only after the wait above: this opens a connection of its own, which could keep or
  // recreate the write-ahead file that the wait looks for.
  EXPECT_EQ(stored_events("telemetry.drain").size(), 20u);
}

TEST_F(WriterTest, WriterRunsRetentionOnItsInterval) {
  StoreOptions options;
  // With an interval of zero retention is due whenever the writer looks, without moving the clock.
  options.pauses.retention_interval = milliseconds(0);
  auto store = open(options);
  {
    // A settled row well past the settled age.
    sqlite::Database db = test_support::open_raw(folder_.path());
    auto insert = db.prepare("INSERT INTO events VALUES('old','{}',1,1,1,?1,'')");
    // Four days before the clock's present time.
    insert->bind(1, clock_.now() - 4 * test_support::kDayMicros);
    ASSERT_TRUE(insert->run().has_value());
  }
  std::vector<TelemetryRecord> records = {test_support::small_record("trigger")};
  ASSERT_TRUE(submit_records_and_wait(*store, std::move(records)).has_value());
  ASSERT_TRUE(flush_writer(*store, kLongWait).has_value());
  // The second flush covers the retention report, which the writer queues itself.
  ASSERT_TRUE(flush_writer(*store, kLongWait).has_value());
  sqlite::Database db = test_support::open_raw(folder_.path());
  EXPECT_FALSE(test_support::read_row(db, "old").has_value());
  const auto reports = stored_events("telemetry.retention.finished");
  // One report despite the zero interval and several requests: a run that deletes nothing leaves
  // none.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(RecordJson::parse(reports[0])["details_json"], "{\"count\":1,\"reason\":\"processed_expired\"}");
  EXPECT_EQ(RecordJson::parse(reports[0])["level"], "info");
}

// std::filesystem::remove returns false for a name that does not exist, so a missing side file
// does no harm. A connection that is still open keeps its removed files usable on Linux, and the
// writer can go on with them unnoticed.
void remove_store_files(const std::filesystem::path& folder) {
  for (const char* name : {"logs.sqlite", "logs.sqlite-wal", "logs.sqlite-shm"}) std::filesystem::remove(folder / name);
}

// Records from a check on are in the file the store's path names, with one
// warning when the writer had to open the store there again.
TEST_F(WriterTest, FileCheckOpensTheStoreAgainOnlyOnceItsFilesAreGone) {
  struct Case {
    const char* name;
    void (*change)(const std::filesystem::path& folder);
    bool reopened;
  };
  const Case cases[] = {
      {"files in place", [](const std::filesystem::path&) {}, false},
      {"files removed", remove_store_files, true},
      {"folder removed", [](const std::filesystem::path& folder) { std::filesystem::remove_all(folder); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder parent;
    // The store gets a subfolder so that a case can remove it whole while the temporary parent
    // stays.
    const std::filesystem::path folder = parent.path() / "store";
    StoreOptions options;
    options.clock = clock_.clock();
    auto store = *open_telemetry_store(folder, "native", RecordJson::object(), options);
    ASSERT_TRUE(submit_records_and_wait(*store, {test_support::small_record("before")}));
    c.change(folder);
    check_store_file(*store);
    ASSERT_TRUE(submit_records_and_wait(*store, {test_support::small_record("after")}));
    ASSERT_TRUE(flush_writer(*store, kLongWait));  // the warning is queued by the pass that reopened

    sqlite::Database db = test_support::open_raw(folder);
    // One clock reading for all: the ids come in their own order.
    const std::vector<std::string> kept = test_support::ids_where(db, "json_extract(body,'$.event') IS NULL");
    // After a reopening "before" is gone with the removed file, and only "after" is in the new
    // one.
    EXPECT_EQ(kept, (c.reopened ? std::vector<std::string>{"after"} : std::vector<std::string>{"after", "before"}));
    auto warnings = db.prepare(
        "SELECT json_extract(body,'$.level'),json_extract(body,'$.details_json') FROM events "
        "WHERE json_extract(body,'$.event')='telemetry.store.reopened'");
    std::vector<std::string> found;
    while (warnings->step().value_or(false)) {
      found.push_back(std::string(warnings->column_text(0)) + " " + std::string(warnings->column_text(1)));
    }
    // The time last seen equals the present time because the clock has not moved since the store
    // was opened.
    const std::string expected =
        "warn {\"files_last_seen_at\":" + std::to_string(clock_.now()) + ",\"reason\":\"store_files_removed\"}";
    EXPECT_EQ(found, (c.reopened ? std::vector<std::string>{expected} : std::vector<std::string>{}));
    auto identity = db.prepare("SELECT value FROM metadata WHERE key='installation_id'");
    ASSERT_TRUE(identity->step().value_or(false));
    // A file made anew must carry the id the store already handed out, or its records and its
    // metadata would name different installations.
    EXPECT_EQ(identity->column_text(0), store->base_attributes()["installation_id"].get<std::string>());
    // Checked in each case, so a folder and file made again must have the same owner-only modes as
    // the first ones.
    EXPECT_EQ(test_support::file_mode(folder), 0700u);
    EXPECT_EQ(test_support::file_mode(folder / "logs.sqlite"), 0600u);
  }
}

// What stands at the path when the writer looks is opened with the same
// checks as at start: a link is refused, the writer keeps its old file and
// looks again at the next check.
TEST_F(WriterTest, AStorePathRefusedAtACheckIsTriedAgainAtTheNext) {
  auto store = open();
  remove_store_files(folder_.path());
  // The link's target does not exist. Opening the store through the link would create it, so its
  // absence below shows that the link was not followed.
  std::filesystem::create_symlink(folder_.path() / "elsewhere", folder_.path() / "logs.sqlite");
  check_store_file(*store);
  // Still succeeds, because the writer goes on with its old file, which no longer has a name in
  // the folder.
  ASSERT_TRUE(submit_records_and_wait(*store, {test_support::small_record("while-linked")}));
  ASSERT_TRUE(flush_writer(*store, kLongWait));
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "elsewhere"));

  // Removes the link itself, which frees the path for the next check.
  std::filesystem::remove(folder_.path() / "logs.sqlite");
  check_store_file(*store);
  ASSERT_TRUE(submit_records_and_wait(*store, {test_support::small_record("after")}));
  ASSERT_TRUE(flush_writer(*store, kLongWait));
  sqlite::Database db = test_support::open_raw(folder_.path());
  // The record written while the link stood went into the old file and is not carried over.
  EXPECT_EQ(test_support::ids_where(db, "json_extract(body,'$.event') IS NULL"), (std::vector<std::string>{"after"}));
  // The refused attempt leaves no report of a reopening; the successful one leaves one.
  EXPECT_EQ(stored_events("telemetry.store.reopened").size(), 1u);
}

}  // namespace
}  // namespace tarvelix::logstore

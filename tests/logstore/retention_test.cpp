/*
 * Checks which rows the log database gives up, and when. enforce_retention removes rows by age,
 * and if the used bytes or the folder are still over a limit it goes on to settled rows and then
 * to the oldest pending ones. A separate hard limit refuses inserts and deletes alike. The tests
 * open several connections with different limits on one folder, move a shared clock to place rows
 * in time, and derive the limits from sizes measured just before. report_retention is tested last,
 * through a complete store.
 */
#include <gtest/gtest.h>

#include "logstore/retention.h"
#include "logstore/telemetry_store.h"
#include "store_test_support.h"

namespace tarvelix::logstore {
namespace {

using test_support::kDayMicros;
using test_support::TempFolder;
using test_support::TestClock;

// The two ages the tests expect. A row of exactly this age is kept; one microsecond more and it
// goes.
constexpr std::int64_t kSettledAge = 3 * kDayMicros;
constexpr std::int64_t kPendingAge = 14 * kDayMicros;

class RetentionTest : public ::testing::Test {
 protected:
  // A connection with the test clock and the given limits.
  StoreConnection connect(StoreLimits limits = {}) {
    StoreOptions options;
    options.clock = clock_.clock();
    options.limits = limits;
    // The folder is the same for every call, so a later connection applies its own limits to rows
    // that an earlier one inserted.
    return test_support::open_connection(folder_.path(), options);
  }

  // Inserts `count` pending rows of `bytes` each, queued one microsecond apart from `queued`.
  void insert_rows(StoreConnection& connection, const std::string& prefix, int count, std::int64_t queued,
                   std::size_t bytes = 100) {
    // The time a row is queued comes from the clock, so the clock is moved for each insert and put
    // back afterwards. With `queued` 1000 and `count` 3 the rows get 1000, 1001 and 1002.
    const std::int64_t saved = clock_.now();
    std::vector<PreparedRecord> rows;
    for (int i = 0; i < count; ++i)
      rows.push_back(test_support::prepared(test_support::record_of_size(prefix + std::to_string(i), bytes)));
    for (const PreparedRecord& row : rows) {
      clock_.set(queued++);
      ASSERT_TRUE(insert_records(connection, std::span(&row, 1)).has_value());
    }
    clock_.set(saved);
  }

  // Marks every row whose id starts with `prefix` as done at `settled`. State 0 is pending; the
  // tests treat other values as settled.
  void settle(StoreConnection& connection, const std::string& prefix, std::int64_t settled, int state = 1) {
    auto update = connection.database().prepare("UPDATE events SET state=?1,settled=?2,reason='' WHERE id LIKE ?3");
    update->bind(1, std::int64_t{state}).bind(2, settled).bind(3, prefix + "%");
    ASSERT_TRUE(update->run().has_value());
  }

  // The condition goes into the SQL as it is; the default "1" is true for every row.
  std::int64_t count(StoreConnection& connection, const std::string& condition = "1") {
    return test_support::query_count(connection.database(), "SELECT count(*) FROM events WHERE " + condition);
  }

  // Throws instead of asserting, since ASSERT macros need a function without a return value.
  RetentionReport enforce(StoreConnection& connection) {
    auto report = enforce_retention(connection);
    if (!report) throw std::runtime_error(report.error().message);
    return *report;
  }

  std::uint64_t folder_bytes() { return measure_store_files(folder_.path()).value(); }

  TempFolder folder_;
  TestClock clock_{test_support::kJan2024Micros};
};

TEST_F(RetentionTest, SettledRowsGoAfterThreeDaysExactly) {
  StoreConnection connection = connect();
  const std::int64_t settled = clock_.now();
  // Queued just after 1970, far beyond the fourteen days of pending rows. That they survive until
  // the settled age is over shows that settled rows are judged by their settled time alone.
  insert_rows(connection, "s", 3, 1000);
  settle(connection, "s", settled);
  clock_.set(settled + kSettledAge);
  EXPECT_EQ(enforce(connection), RetentionReport{});
  EXPECT_EQ(count(connection), 3);

  clock_.set(settled + kSettledAge + 1);
  // The first count of the report is the settled rows removed for age.
  EXPECT_EQ(enforce(connection), (RetentionReport{3, 0, 0, 0}));
  EXPECT_EQ(count(connection), 0);
}

TEST_F(RetentionTest, PendingRowsGoAfterFourteenDaysAndSmallStoresKeepTheRest) {
  StoreConnection connection = connect();
  const std::int64_t start = clock_.now();
  insert_rows(connection, "old", 2, start);
  insert_rows(connection, "new", 2, start + kDayMicros);
  // The old rows, queued at start and start + 1, are now 14 days plus 2 and plus 1 microseconds
  // old, so both are over the age. The new ones are a day younger and stay.
  clock_.set(start + kPendingAge + 2);
  EXPECT_EQ(enforce(connection), (RetentionReport{0, 2, 0, 0}));
  EXPECT_EQ(test_support::ids_where(connection.database(), "1"), (std::vector<std::string>{"new0", "new1"}));
}

TEST_F(RetentionTest, RowsKeptLocallyGoThreeDaysAfterInsertion) {
  StoreConnection connection = connect();
  // 4,194,305 bytes is one more than 4 MiB. Such a row is never pending: it counts as settled from
  // its insertion, so the three-day age applies and not the fourteen-day one.
  const PreparedRecord large = test_support::prepared(test_support::record_of_size("large", 4'194'305));
  ASSERT_TRUE(insert_records(connection, std::span(&large, 1)).has_value());
  clock_.advance(kSettledAge);
  EXPECT_EQ(enforce(connection).processed_expired, 0u);
  clock_.advance(1);
  EXPECT_EQ(enforce(connection).processed_expired, 1u);
}

TEST_F(RetentionTest, AgeDeletesRunInChunksUntilDone) {
  StoreConnection connection = connect();
  insert_rows(connection, "s", 250, 1000);
  settle(connection, "s", 2000);
  // "Before" is strict: rows settled at 2000 are not removed with the cutoff 2000.
  EXPECT_EQ(delete_events_in_chunks(connection, RetentionCondition::settled_before, 2000).value(), 0u);
  EXPECT_EQ(delete_events_in_chunks(connection, RetentionCondition::queued_pending_before, 5000).value(), 0u)
      << "settled rows are not pending";
  // The report adds up the rows of all chunks, not just those of the last one.
  EXPECT_EQ(enforce(connection).processed_expired, 250u);
}

TEST_F(RetentionTest, SizeStepStartsAtTheUsedBytesLimit) {
  {
    StoreConnection setup = connect();
    insert_rows(setup, "p", 50, clock_.now());
    insert_rows(setup, "s", 5, clock_.now());
    settle(setup, "s", clock_.now());
  }
  StoreConnection probe = connect();
  // Moves the log into the database file first, so that the measured sizes are those of a settled
  // folder.
  ASSERT_TRUE(checkpoint_wal(probe).has_value());
  const std::uint64_t used = query_used_bytes(probe).value();
  const std::uint64_t folder = folder_bytes();

  // Both comparisons are probed at their edge: used bytes start the size step when they reach
  // their limit, the folder only when it exceeds its own.
  StoreLimits below;  // used one byte short, folder exactly at its limit: no size step
  below.used_prune_start_bytes = used + 1;
  below.folder_prune_bytes = folder;
  StoreConnection quiet = connect(below);
  ASSERT_TRUE(checkpoint_wal(quiet).has_value());  // opening wrote a page to the log
  EXPECT_EQ(enforce(quiet), RetentionReport{});
  EXPECT_EQ(count(quiet), 55);

  StoreLimits at;  // used exactly at the limit: every settled row goes first
  at.used_prune_start_bytes = used;
  StoreConnection pruning = connect(at);
  const RetentionReport report = enforce(pruning);
  EXPECT_EQ(report.processed_capacity, 5u);
  EXPECT_EQ(count(pruning, "state<>0"), 0);
  EXPECT_EQ(report.pending_capacity, 0u) << "used bytes are below the pending limit after that";
}

TEST_F(RetentionTest, PendingPruningTakesTheOldestUntilUnderTheLimit) {
  {
    StoreConnection setup = connect();
    insert_rows(setup, "p", 1000, clock_.now(), 1000);
  }
  StoreLimits limits;
  // One byte is always exceeded, so the size step surely runs; how far it goes is then decided by
  // the 400 KiB below.
  limits.used_prune_start_bytes = 1;
  limits.used_prune_continue_bytes = 400 * 1024;
  StoreConnection connection = connect(limits);
  const RetentionReport report = enforce(connection);
  EXPECT_GT(report.pending_capacity, 0u);
  EXPECT_LT(report.pending_capacity, 1000u);
  // Rows go in whole statements, so the total is a multiple of 200 as long as enough rows are
  // left.
  EXPECT_EQ(report.pending_capacity % 200, 0u) << "200 oldest per statement";
  EXPECT_LE(query_used_bytes(connection).value(), limits.used_prune_continue_bytes);
  const auto left = test_support::ids_where(connection.database(), "1");
  ASSERT_FALSE(left.empty());
  // Rows were queued in the order of their numbers. If 600 were removed, p0 to p599 are gone and
  // p600 is the first one left.
  EXPECT_EQ(left.front(), "p" + std::to_string(report.pending_capacity)) << "the newest rows stay";
  // Deleting alone would only put pages on SQLite's free list; the file gets smaller once they are
  // released.
  EXPECT_EQ(test_support::query_count(connection.database(), "PRAGMA freelist_count"), 0) << "pages given back";
}

TEST_F(RetentionTest, PendingPruningStopsWhenNoRowIsLeft) {
  {
    StoreConnection setup = connect();
    // Deliberately not a multiple of 200: the statements remove 200, 200 and 50 rows, and pruning
    // must then end although the limit is still exceeded.
    insert_rows(setup, "p", 450, clock_.now());
  }
  StoreLimits limits;
  limits.used_prune_start_bytes = 1;
  limits.used_prune_continue_bytes = 0;  // never reached: the schema alone uses pages
  StoreConnection connection = connect(limits);
  EXPECT_EQ(enforce(connection), (RetentionReport{0, 0, 0, 450}));
  EXPECT_EQ(count(connection), 0);
}

TEST_F(RetentionTest, FolderPressurePrunesUntilTheFolderShrinks) {
  {
    StoreConnection setup = connect();
    insert_rows(setup, "p", 600, clock_.now(), 2000);
    ASSERT_TRUE(checkpoint_wal(setup).has_value());
  }
  const std::uint64_t before = folder_bytes();
  StoreLimits limits;
  // 300 KiB less than the folder holds now. Only a shorter file helps here, so removing rows
  // without giving their pages back would never reach the limit.
  limits.folder_prune_bytes = before - 300 * 1024;
  StoreConnection connection = connect(limits);
  const RetentionReport report = enforce(connection);
  EXPECT_GT(report.pending_capacity, 0u);
  EXPECT_LT(report.pending_capacity, 600u);
  EXPECT_LE(folder_bytes(), limits.folder_prune_bytes);
}

TEST_F(RetentionTest, HardLimitAllowsExactlyTheLimitThenRefuses) {
  StoreConnection setup = connect();
  insert_rows(setup, "p", 10, 1000);
  ASSERT_TRUE(checkpoint_wal(setup).has_value());
  const std::uint64_t folder = folder_bytes();

  StoreLimits exact;
  exact.folder_hard_limit_bytes = folder;
  StoreConnection at_limit = connect(exact);
  ASSERT_TRUE(checkpoint_wal(at_limit).has_value());  // opening wrote a page to the log
  EXPECT_TRUE(check_store_capacity(at_limit).has_value());

  // The same folder with a limit one byte lower: the check must now refuse, and the deletes and
  // inserts below with it.
  StoreLimits under;
  under.folder_hard_limit_bytes = folder - 1;
  StoreConnection over = connect(under);
  auto refused = check_store_capacity(over);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "log capacity reached while checkpoint is busy");
  EXPECT_EQ(refused.error().code, 0) << "not a busy error: the writer does not retry it";
  // With this cutoff all ten pending rows would qualify, so only the capacity check can be what
  // stops the delete.
  auto deleted = delete_events_in_chunks(over, RetentionCondition::queued_pending_before, INT64_MAX);
  ASSERT_FALSE(deleted.has_value()) << "no delete while over the hard limit";
  EXPECT_EQ(count(over), 10);
  const PreparedRecord record = test_support::prepared(test_support::small_record("refused"));
  EXPECT_FALSE(insert_records(over, std::span(&record, 1)).has_value());
}

TEST_F(RetentionTest, CapacityCheckReportsABusyCheckpoint) {
  StoreConnection setup = connect();
  sqlite::Database reader = test_support::open_raw(folder_.path());
  // BEGIN alone takes no snapshot in SQLite; the SELECT does, and the open transaction keeps it.
  // The rows inserted next lie in the log beyond that snapshot, so the checkpoint cannot finish.
  ASSERT_TRUE(reader.execute("BEGIN; SELECT count(*) FROM events;").has_value());
  insert_rows(setup, "p", 10, 1000);
  StoreLimits limits;
  limits.folder_hard_limit_bytes = 1;
  StoreConnection over = connect(limits);
  auto result = check_store_capacity(over);
  ASSERT_FALSE(result.has_value());
  // Unlike the refusal with code 0 in the test above, this one carries SQLite's busy code, so the
  // two cases can be told apart.
  EXPECT_EQ(result.error().code, SQLITE_BUSY);
}

TEST(ReportRetentionTest, LogsOneRecordPerNonZeroCount) {
  TempFolder folder;
  auto store = open_telemetry_store(folder.path(), "native", RecordJson::object());
  ASSERT_TRUE(store.has_value());
  // An empty report must log nothing; otherwise the row count below would be more than 2.
  report_retention(**store, RetentionReport{});
  report_retention(**store, RetentionReport{3, 0, 0, 7});
  ASSERT_TRUE(flush_writer(**store, std::chrono::seconds(10)).has_value());

  sqlite::Database db = test_support::open_raw(folder.path());
  // Sorted by sequence number, which is the order the records were built in. details_json is text
  // inside the body, so it is compared as a string.
  auto statement = db.prepare(
      "SELECT json_extract(body,'$.level'),json_extract(body,'$.details_json'),json_extract(body,'$.message'),"
      "json_extract(body,'$.module'),json_extract(body,'$.reason') FROM events "
      "WHERE json_extract(body,'$.event')='telemetry.retention.finished' ORDER BY json_extract(body,'$.source_seq')");
  std::vector<std::vector<std::string>> rows;
  while (statement->step().value_or(false)) {
    rows.push_back({std::string(statement->column_text(0)), std::string(statement->column_text(1)),
                    std::string(statement->column_text(2)), std::string(statement->column_text(3)),
                    std::string(statement->column_text(4))});
  }
  ASSERT_EQ(rows.size(), 2u);
  // Removing settled rows is logged as info, while removing pending rows for lack of space is a
  // warning.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"info", R"({"count":3,"reason":"processed_expired"})",
                                               "Local log records were removed", "telemetry", "processed_expired"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"warn", R"({"count":7,"reason":"pending_capacity"})",
                                               "Local log records were removed", "telemetry", "pending_capacity"}));
}

}  // namespace
}  // namespace tarvelix::logstore

/*
 * Exercises opening the log store, inserting records and checkpointing the write-ahead log against
 * real SQLite files in temporary folders. Setup goes through test_support::open_connection, which
 * throws on failure, while tests that expect a refusal call open_store_connection directly and
 * inspect the returned error. Outcomes are read back with SQL, from file modes and sizes, or
 * through the sqlite3 shell, so the tests check what reached the store and not just return values.
 * The insert tests share a fixture whose manual clock makes stored times predictable.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "logstore/retention.h"
#include "logstore/store_connection.h"
#include "store_test_support.h"
#include "support/skip_or_fail.h"
#include "support/sqlite_shell.h"

namespace tarvelix::logstore {
namespace {

using test_support::TempFolder;
using test_support::TestClock;

TEST(OpenStoreConnectionTest, CreatesFoldersSchemaAndSettings) {
  // None of a, b and store exists yet, so the open has to create the whole chain of folders.
  TempFolder temp;
  const auto folder = temp.path() / "a" / "b" / "store";
  StoreConnection connection = test_support::open_connection(folder);
  ASSERT_TRUE(std::filesystem::exists(folder / "logs.sqlite"));
  sqlite::Database& db = connection.database();
  EXPECT_EQ(test_support::query_count(db,
                                      "SELECT count(*) FROM sqlite_master WHERE type='table' AND "
                                      "name IN ('metadata','events')"),
            2);
  EXPECT_EQ(test_support::query_count(db,
                                      "SELECT count(*) FROM sqlite_master WHERE type='index' AND "
                                      "name IN ('events_pending','events_retention')"),
            2);
  EXPECT_EQ(test_support::query_count(db, "PRAGMA auto_vacuum"), 2) << "incremental";
  EXPECT_EQ(test_support::query_count(db, "PRAGMA synchronous"), 2) << "full";
  EXPECT_EQ(test_support::query_count(db, "PRAGMA journal_size_limit"), 16777216);
  EXPECT_EQ(test_support::query_count(db, "PRAGMA wal_autocheckpoint"), 256);
  // The limit counts pages, not bytes: with 4096-byte pages, 196608 pages are 768 MiB.
  EXPECT_EQ(test_support::query_count(db, "PRAGMA max_page_count"), 196608);
  // journal_mode answers with a text, so it is stepped by hand instead of going through
  // query_count, which reads an integer.
  auto mode = db.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.has_value());
  ASSERT_TRUE(mode->step().value_or(false));
  EXPECT_EQ(mode->column_text(0), "wal");
}

TEST(OpenStoreConnectionTest, OnlyOurUserMayOpenTheStore) {
  TempFolder temp;
  // The mode is set explicitly so that the later check has a known value, one that differs from
  // the 0700 expected of folders the store creates.
  std::filesystem::permissions(temp.path(), std::filesystem::perms(0755));
  const auto folder = temp.path() / "a" / "store";
  const auto database = folder / "logs.sqlite";
  {
    StoreConnection connection = test_support::open_connection(folder);
    const PreparedRecord record = test_support::prepared(test_support::small_record("kept"));
    // A write makes sure the -wal and -shm files exist. file_mode reports a failure when lstat
    // finds no file, so the loop below depends on this.
    ASSERT_TRUE(insert_records(connection, std::span(&record, 1)).has_value());
    EXPECT_EQ(test_support::file_mode(temp.path()), 0755u) << "a folder the store did not make is left alone";
    EXPECT_EQ(test_support::file_mode(temp.path() / "a"), 0700u);
    EXPECT_EQ(test_support::file_mode(folder), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"})
      EXPECT_EQ(test_support::file_mode(database.string() + suffix), 0600u) << suffix;

    // Files an earlier build left readable are narrowed by the next open.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::permissions(database.string() + suffix, std::filesystem::perms(0644));
    }
    // The first connection must still be open here: the last connection to close normally removes
    // -wal and -shm, and then there would be no widened files left to narrow.
    StoreConnection second = test_support::open_connection(folder);
    for (const char* suffix : {"", "-wal", "-shm"})
      EXPECT_EQ(test_support::file_mode(database.string() + suffix), 0600u) << suffix;
  }
}

// The upload worker opens a connection beside the writer's every cycle. If
// that open dropped the writer's locks, the next program to close the store
// would take it for unused and delete the log under the writer.
TEST(OpenStoreConnectionTest, AnotherOpenKeepsTheFirstConnectionsLocks) {
  // The check needs a separate process. POSIX file locks belong to a process, and closing any
  // descriptor of a file drops all locks that process holds on it, which only an outsider can
  // notice.
  if (!test_support::sqlite3_installed()) TARVELIX_SKIP_OR_FAIL("the sqlite3 shell is not installed");
  TempFolder temp;
  const auto database = temp.path() / "logs.sqlite";
  StoreConnection writer = test_support::open_connection(temp.path());
  const auto insert = [&](const std::string& id) {
    const PreparedRecord record = test_support::prepared(test_support::small_record(id));
    ASSERT_TRUE(insert_records(writer, std::span(&record, 1)).has_value());
  };
  insert("first");
  // Each connection is destroyed at the end of its iteration, so both the open and the close
  // happen three times beside the live writer.
  for (int cycle = 0; cycle < 3; ++cycle) {
    StoreConnection upload = test_support::open_connection(temp.path());
  }
  // The shell runs first with read_only off, because a connection that can write and believes it
  // is the last one checkpoints and deletes the log when it closes.
  for (const bool read_only : {false, true}) {
    const auto outside = test_support::run_sqlite3(database, "SELECT count(*) FROM events", read_only);
    EXPECT_EQ(outside.exit_code, 0) << outside.output;
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    EXPECT_TRUE(std::filesystem::exists(database.string() + suffix)) << suffix << " was taken for unused";
  }
  // The writer has to remain usable after the outside visits. Had its log been unlinked, this row
  // could land in a file that other processes no longer see, and the next query would miss
  // "second".
  insert("second");
  const auto outside = test_support::run_sqlite3(database, "SELECT group_concat(id) FROM events ORDER BY id");
  EXPECT_EQ(outside.output, "first,second\n");
}

// Whatever was put in place of the store's files is refused at once: never
// followed, never waited on.
TEST(OpenStoreConnectionTest, PlantedFilesAreRefused) {
  TempFolder temp;
  const auto outside = temp.path() / "outside";
  test_support::write_file(outside, "theirs");
  // Opening narrows the store's files to 0600, so a link that was followed could change the mode
  // of this file even if its content stayed the same.
  const mode_t outside_mode = test_support::file_mode(outside);
  // Each kind fails differently if opened carelessly: a link reaches a file elsewhere, a dangling
  // link can create its target, and a FIFO can block the open until another process takes the
  // other end, hanging the test.
  const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> plants = {
      {"link to a file", [&](const auto& path) { std::filesystem::create_symlink(outside, path); }},
      {"dangling link", [&](const auto& path) { std::filesystem::create_symlink(temp.path() / "nowhere", path); }},
      {"FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"folder", [](const auto& path) { std::filesystem::create_directory(path); }},
  };
  // Three names times four kinds give twelve cases. The side files matter as much as the database,
  // since SQLite opens them by name too.
  for (const char* name : {"logs.sqlite", "logs.sqlite-wal", "logs.sqlite-shm"}) {
    for (const auto& [what, plant] : plants) {
      SCOPED_TRACE(std::string(name) + ": " + what);
      const auto folder = temp.path() / "store";
      // Every case starts from an empty folder, so only the planted entry can cause the refusal.
      // remove_all deletes a link itself and not its target, which keeps `outside` intact between
      // cases.
      std::filesystem::remove_all(folder);
      std::filesystem::create_directory(folder);
      plant(folder / name);
      auto connection = open_store_connection(folder);
      ASSERT_FALSE(connection.has_value());
      // The error has to name the planted path, which ties the refusal to that entry and not to
      // some other failure of the open.
      EXPECT_NE(connection.error().message.find((folder / name).string()), std::string::npos)
          << connection.error().message;
    }
  }
  EXPECT_EQ(test_support::read_file(outside), "theirs");
  EXPECT_EQ(test_support::file_mode(outside), outside_mode);
}

TEST(OpenStoreConnectionTest, ReopeningKeepsRowsAndRecreatesAMissingIndex) {
  TempFolder temp;
  {
    StoreConnection connection = test_support::open_connection(temp.path());
    const PreparedRecord record = test_support::prepared(test_support::small_record("kept"));
    ASSERT_TRUE(insert_records(connection, std::span(&record, 1)).has_value());
    // The index is dropped while the row stays, and the scope then closes the connection, so the
    // next open starts from the files alone and meets a store with an incomplete schema.
    ASSERT_TRUE(connection.database().execute("DROP INDEX events_retention").has_value());
  }
  StoreConnection connection = test_support::open_connection(temp.path());
  EXPECT_TRUE(test_support::read_row(connection.database(), "kept").has_value());
  EXPECT_EQ(test_support::query_count(connection.database(),
                                      "SELECT count(*) FROM sqlite_master WHERE name='events_retention'"),
            1);
}

TEST(OpenStoreConnectionTest, FolderThatIsAFileFailsWithItsText) {
  TempFolder temp;
  test_support::write_file(temp.path() / "file", "x");
  // Called directly because open_connection would turn the expected error into an exception.
  auto connection = open_store_connection(temp.path() / "file");
  ASSERT_FALSE(connection.has_value());
  EXPECT_FALSE(connection.error().message.empty());
}

// Fixture whose connections read time from a manual clock, so the queued and settled columns can
// be compared with exact values.
class InsertRecordsTest : public ::testing::Test {
 protected:
  // Opening is left to each test instead of SetUp, so that a test can move the clock or choose
  // other limits first. The options share the clock object, so a later clock_.set also reaches a
  // connection that is already open.
  StoreConnection open() {
    StoreOptions options;
    options.clock = clock_.clock();
    return test_support::open_connection(folder_.path(), options);
  }

  TempFolder folder_;
  TestClock clock_{test_support::kJan2024Micros};
};

// The limit is inclusive: a body of 4'194'304 bytes (4 MiB) stays pending, and one byte more is
// stored as already settled.
TEST_F(InsertRecordsTest, BodiesOverTheUploadLimitAreKeptLocally) {
  StoreConnection connection = open();
  const std::vector<PreparedRecord> records = {
      test_support::prepared(test_support::record_of_size("at-limit", 4'194'304, 77)),
      test_support::prepared(test_support::record_of_size("over-limit", 4'194'305)),
  };
  // Guards the premise of the test: if preparing a record changed its length, the boundary would
  // no longer be hit exactly.
  ASSERT_EQ(records[0].body.size(), 4'194'304u);
  auto report = insert_records(connection, records);
  ASSERT_TRUE(report.has_value()) << report.error().message;
  // A report equal to a default one means that retention had nothing to do during this insert.
  EXPECT_EQ(*report, RetentionReport{});

  auto at_limit = test_support::read_row(connection.database(), "at-limit");
  ASSERT_TRUE(at_limit.has_value());
  // State 0 is pending, and a pending row has NULL for both settled and reason.
  EXPECT_EQ(at_limit->state, 0);
  EXPECT_EQ(at_limit->settled, std::nullopt);
  EXPECT_EQ(at_limit->reason, std::nullopt);
  EXPECT_EQ(at_limit->occurred, 77);
  EXPECT_EQ(at_limit->queued, test_support::kJan2024Micros);
  EXPECT_EQ(at_limit->body, records[0].body);

  auto over = test_support::read_row(connection.database(), "over-limit");
  ASSERT_TRUE(over.has_value());
  // State 2 is given at insert time, with the insert's clock reading as its settled time, so the
  // row never waits for an upload.
  EXPECT_EQ(over->state, 2);
  EXPECT_EQ(over->settled, test_support::kJan2024Micros);
  EXPECT_EQ(over->reason, "record_too_large_kept_locally");
}

TEST_F(InsertRecordsTest, ExistingIdsAreLeftAloneAndTheFirstDuplicateWins) {
  StoreConnection connection = open();
  const PreparedRecord original = test_support::prepared(test_support::small_record("dup", 1));
  ASSERT_TRUE(insert_records(connection, std::span(&original, 1)).has_value());

  // The occurred values 1 to 5 mark which copy was kept. "dup" collides with a stored row and
  // "twice" with an earlier record of the same call, while "new" comes last to show that
  // duplicates do not stop the call.
  const std::vector<PreparedRecord> records = {
      test_support::prepared(test_support::small_record("dup", 2)),
      test_support::prepared(test_support::small_record("twice", 3)),
      test_support::prepared(test_support::small_record("twice", 4)),
      test_support::prepared(test_support::small_record("new", 5)),
  };
  ASSERT_TRUE(insert_records(connection, records).has_value());
  EXPECT_EQ(test_support::read_row(connection.database(), "dup")->occurred, 1);
  EXPECT_EQ(test_support::read_row(connection.database(), "twice")->occurred, 3);
  EXPECT_TRUE(test_support::read_row(connection.database(), "new").has_value());
}

TEST_F(InsertRecordsTest, AFailingInsertStoresNoneOfTheCall) {
  StoreConnection connection = open();
  // A failure in the middle of the call, as a full disk would give.
  ASSERT_TRUE(connection.database()
                  .execute("CREATE TRIGGER refuse BEFORE INSERT ON events WHEN NEW.id='poison' "
                           "BEGIN SELECT RAISE(ABORT,'refused'); END;")
                  .has_value());
  // "first" precedes the failing record on purpose. RAISE(ABORT) undoes only its own statement and
  // leaves the transaction open, so "first" disappears only if insert_records rolls back the whole
  // call.
  const std::vector<PreparedRecord> records = {
      test_support::prepared(test_support::small_record("first")),
      test_support::prepared(test_support::small_record("poison")),
      test_support::prepared(test_support::small_record("last")),
  };
  auto result = insert_records(connection, records);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "refused");
  EXPECT_EQ(test_support::query_count(connection.database(), "SELECT count(*) FROM events"), 0);
  // A transaction left open would keep the write lock and make a later BEGIN on this connection
  // fail.
  EXPECT_FALSE(connection.database().in_transaction());
}

TEST_F(InsertRecordsTest, EmptyCallStillChecksCapacity) {
  StoreOptions options;
  options.limits.folder_hard_limit_bytes = 1;  // any store is over it
  StoreConnection connection = test_support::open_connection(folder_.path(), options);
  // With no records there is nothing to write, yet the call still fails, so a caller can use an
  // empty call to learn whether the store is full.
  auto result = insert_records(connection, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, kCapacityReachedError);
}

TEST_F(InsertRecordsTest, ClockBefore1970QueuesAtZero) {
  // Set before opening, so the store sees a negative time from its first clock reading on. Both
  // queued and settled are then stored as 0 instead of -1000.
  clock_.set(-1'000);
  StoreConnection connection = open();
  const std::vector<PreparedRecord> records = {
      test_support::prepared(test_support::small_record("small")),
      test_support::prepared(test_support::record_of_size("large", 4'194'305)),
  };
  ASSERT_TRUE(insert_records(connection, records).has_value());
  EXPECT_EQ(test_support::read_row(connection.database(), "small")->queued, 0);
  EXPECT_EQ(test_support::read_row(connection.database(), "large")->settled, 0);
}

TEST(CheckpointWalTest, BusyWhileAnotherConnectionReads) {
  TempFolder temp;
  StoreConnection connection = test_support::open_connection(temp.path());
  sqlite::Database reader = test_support::open_raw(temp.path());
  (void)reader.set_busy_timeout(0);
  // BEGIN alone takes no lock. The SELECT is what fixes the reader's snapshot, and it has to run
  // before the insert so that the new log frames lie beyond what the reader may see.
  ASSERT_TRUE(reader.execute("BEGIN; SELECT count(*) FROM events;").has_value());
  const PreparedRecord record = test_support::prepared(test_support::small_record("after-read"));
  ASSERT_TRUE(insert_records(connection, std::span(&record, 1)).has_value());

  // The checkpoint cannot finish while a reader holds an older snapshot, and this comes back as an
  // error with SQLite's own code, not as a partial success.
  auto busy = checkpoint_wal(connection);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().code, SQLITE_BUSY);
  EXPECT_TRUE(busy.error().is_busy_or_locked());

  ASSERT_TRUE(reader.execute("COMMIT").has_value());
  EXPECT_TRUE(checkpoint_wal(connection).has_value());
  // The log file still exists but is cut to zero bytes, so file_size has a file to measure.
  EXPECT_EQ(std::filesystem::file_size(temp.path() / "logs.sqlite-wal"), 0u);
}

}  // namespace
}  // namespace tarvelix::logstore

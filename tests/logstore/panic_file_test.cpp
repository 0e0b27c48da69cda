/*
 * Checks the side file that takes a panic record when a process dies, and the import of such files
 * when the folder is next opened. write_panic_record appends one JSON line to a file named after
 * the store's instance id, within a folder limit and a file limit. A later open turns valid lines
 * into rows of the events table and deletes the file, or leaves it in place if the import rules
 * refuse it. The tests plant files in a temporary folder, open a store on it, and then look at
 * both the folder and the database.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "logstore/panic_file.h"
#include "logstore/retention.h"
#include "logstore/telemetry_store.h"
#include "store_test_support.h"
#include "support/skip_or_fail.h"
#include "support/sqlite_shell.h"

namespace tarvelix::logstore {
namespace {

using test_support::TempFolder;

// The smallest line these import tests use, without a line end, so that each case can choose "\n",
// "\r\n" or none.
std::string record_line(const std::string& id) {
  return record_json_text(RecordJson{{"event_id", id}, {"occurred_at", 5}, {"event", "process.panic"}});
}

class PanicFileTest : public ::testing::Test {
 protected:
  // Throws on failure because gtest's ASSERT macros cannot be used in a function that returns a
  // value. Each call is a new opening of the same folder, with its own instance id.
  std::shared_ptr<TelemetryStore> open(StoreOptions options = {}) {
    auto store = open_telemetry_store(folder_.path(), "native", RecordJson{{"app", "test"}}, std::move(options));
    if (!store) throw std::runtime_error(store.error());
    return *store;
  }

  // The name depends on the opening, so two stores opened one after the other on this folder have
  // different panic files.
  std::filesystem::path panic_path(const TelemetryStore& store) {
    return folder_.path() / (store.source_instance_id() + ".panic");
  }

  // Counts through a connection of its own, so it sees only what the store has committed.
  std::int64_t stored(const std::string& id) {
    sqlite::Database db = test_support::open_raw(folder_.path());
    auto statement = db.prepare("SELECT count(*) FROM events WHERE id=?1");
    statement->bind(1, id);
    (void)statement->step();
    return statement->column_int64(0);
  }

  TempFolder folder_;
};

TEST_F(PanicFileTest, WritesOneCompleteRecordLine) {
  auto store = open();
  // The text holds a newline on purpose: JSON must escape it, or the record would break into two
  // lines. The second write shows that the file is appended to.
  write_panic_record(*store, "thread 'main' panicked at src/app.rs:1:1:\nboom");
  write_panic_record(*store, "second");
  const std::string text = test_support::read_file(panic_path(*store));
  struct stat info {};
  ASSERT_EQ(::stat(panic_path(*store).c_str(), &info), 0);
  // The mask leaves the permission bits: the owner may read and write, others have no access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  ASSERT_TRUE(text.ends_with("\n"));
  const RecordJson record = RecordJson::parse(text.substr(0, first_end));
  EXPECT_EQ(record["event"], "process.panic");
  EXPECT_EQ(record["level"], "error");
  EXPECT_EQ(record["module"], "panic");
  EXPECT_EQ(record["message"], "Unhandled native panic");
  EXPECT_EQ(record["error_stack"], "thread 'main' panicked at src/app.rs:1:1:\nboom");
  EXPECT_EQ(record["details_json"], "{}");
  EXPECT_EQ(record["app"], "test");
  // The panic record takes its number from the store's own sequence, and it is the first record
  // built here; the second line below gets 2.
  EXPECT_EQ(record["event_id"], store->source_instance_id() + ":1");
  for (const char* key : {"error_id", "error_message", "error_type", "error_code"}) {
    EXPECT_FALSE(record.contains(key)) << key;
  }
  EXPECT_EQ(RecordJson::parse(text.substr(first_end + 1))["source_seq"], 2u);
}

TEST_F(PanicFileTest, NothingIsWrittenOverTheFolderLimit) {
  StoreOptions options;
  options.limits.panic_folder_limit_bytes = 4 * 1024 * 1024;  // scaled from 960 MiB
  auto store = open(options);
  // Waits for the writer first, so that the measured size does not change under the arithmetic
  // that follows.
  ASSERT_TRUE(flush_writer(*store, std::chrono::seconds(10)).has_value());
  const std::uint64_t folder = measure_store_files(folder_.path()).value();
  const std::uint64_t to_limit = options.limits.panic_folder_limit_bytes - folder;

  // Folder plus filler is now the limit plus one byte, so the write must leave no file. With
  // exactly `to_limit` bytes, further down, the same write goes through: the limit itself is still
  // allowed.
  test_support::write_file(folder_.path() / "filler", std::string(to_limit + 1, 'f'));
  write_panic_record(*store, "over");
  EXPECT_FALSE(std::filesystem::exists(panic_path(*store)));

  test_support::write_file(folder_.path() / "filler", std::string(to_limit, 'f'));
  write_panic_record(*store, "at the limit");
  EXPECT_TRUE(std::filesystem::exists(panic_path(*store)));
}

TEST_F(PanicFileTest, AFileOverSixtyFourKiBTakesNoMoreLines) {
  auto store = open();
  // The size is checked before the append and 65,536 itself passes, so one more line takes the
  // file past 64 KiB. Only the next write finds it too large.
  test_support::write_file(panic_path(*store), std::string(65'536, 'x'));
  write_panic_record(*store, "fits");
  const auto grown = std::filesystem::file_size(panic_path(*store));
  EXPECT_GT(grown, 65'536u);
  write_panic_record(*store, "refused");
  EXPECT_EQ(std::filesystem::file_size(panic_path(*store)), grown);
}

TEST_F(PanicFileTest, TheNextOpenImportsAndDeletesTheFile) {
  std::string first_event_id;
  std::filesystem::path written;
  {
    auto store = open();
    write_panic_record(*store, "crashed");
    first_event_id = store->source_instance_id() + ":1";
    written = panic_path(*store);
  }
  // The file outlives the closing of its own store, so its absence further down is the work of the
  // second open.
  ASSERT_TRUE(std::filesystem::exists(written));
  auto store = open();
  EXPECT_FALSE(std::filesystem::exists(written));
  EXPECT_EQ(stored(first_event_id), 1);
}

TEST_F(PanicFileTest, ImportRules) {
  // `stays` tells whether the file is still there after the open; `stored_ids` are the rows it
  // must have produced.
  struct File {
    const char* name;
    std::string content;
    bool stays;
    std::vector<std::string> stored_ids;
  };
  // One good line is enough for a file to be imported and deleted: "mixed" has a CRLF, broken
  // JSON, an empty line, an array and a last line without an end, and still gives m:1 and m:2. A
  // file without a usable record stays, as does one with another extension or case. Bytes that are
  // not UTF-8 refuse the whole file, so even the good line n:1 is not stored.
  const std::vector<File> files = {
      {"mixed.panic", record_line("m:1") + "\r\n{broken\n\n[1,2]\n" + record_line("m:2"), false, {"m:1", "m:2"}},
      {"broken.panic", "{broken\n\"text\"\n", true, {}},
      {"long-id.panic", record_line(std::string(161, 'a')) + "\n", true, {}},
      {"upper.PANIC", record_line("u:1") + "\n", true, {}},
      {"further.panic.old", record_line("f:1") + "\n", true, {}},
      {"not-utf8.panic", record_line("n:1") + "\n\xff\xfe\n", true, {}},
  };
  // All files are in place before the single open, so a refused one must not keep the others from
  // being imported.
  for (const File& file : files) test_support::write_file(folder_.path() / file.name, file.content);
  auto store = open();
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(std::filesystem::exists(folder_.path() / file.name), file.stays);
    for (const std::string& id : file.stored_ids) EXPECT_EQ(stored(id), 1) << id;
  }
  for (const char* id : {"u:1", "f:1", "n:1"}) EXPECT_EQ(stored(id), 0) << id;
}

// Names of panic files that are no panic file of the store's own making are
// never opened: a link or second name of the database (closing it would drop
// the writer's locks, and a line appended would corrupt it), a FIFO (which
// would hold up the open) or a link to a file elsewhere.
TEST_F(PanicFileTest, PanicNamesOfOtherFilesAreLeftAlone) {
  if (!test_support::sqlite3_installed()) TARVELIX_SKIP_OR_FAIL("the sqlite3 shell is not installed");
  const auto database = folder_.path() / "logs.sqlite";
  { auto store = open(); }
  TempFolder elsewhere;
  test_support::write_file(elsewhere.path() / "theirs.panic", record_line("theirs:1") + "\n");
  std::filesystem::create_symlink(database, folder_.path() / "link.panic");
  std::filesystem::create_hard_link(database, folder_.path() / "second-name.panic");
  std::filesystem::create_symlink(elsewhere.path() / "theirs.panic", folder_.path() / "elsewhere.panic");
  ASSERT_EQ(::mkfifo((folder_.path() / "fifo.panic").c_str(), 0600), 0);

  auto store = open();
  // This name contains the instance id, so the link can only be made once the store is open.
  std::filesystem::create_hard_link(database, panic_path(*store));
  write_panic_record(*store, "not into the database");
  log_record(*store, kLevelInfo, "test", "test.after", "after", core::LogContext{}, RecordJson::object());
  ASSERT_TRUE(flush_writer(*store, std::chrono::seconds(10)).has_value());

  const auto checked = test_support::run_sqlite3(database, "PRAGMA integrity_check");
  EXPECT_EQ(checked.output, "ok\n");
  // The last SQLite connection to close removes these two files. Had the store's locks been lost,
  // the shell process would have believed itself the last one and deleted them on exit.
  for (const char* suffix : {"-wal", "-shm"}) {
    EXPECT_TRUE(std::filesystem::exists(database.string() + suffix)) << suffix << " was taken for unused";
  }
  const auto after = test_support::run_sqlite3(database, "SELECT count(*) FROM events WHERE body LIKE '%test.after%'");
  EXPECT_EQ(after.output, "1\n");
  EXPECT_EQ(stored("theirs:1"), 0);
  for (const char* name : {"link.panic", "second-name.panic", "elsewhere.panic", "fifo.panic"}) {
    // symlink_status looks at the link itself and does not follow it or open the FIFO.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder_.path() / name))) << name;
  }
}

TEST_F(PanicFileTest, ImportingStoredRecordsAgainAddsNothing) {
  test_support::write_file(folder_.path() / "again.panic", record_line("again:1") + "\n");
  { auto store = open(); }
  // The same record comes a second time, as if the file had survived its import. The id is already
  // in the table, so no row is added, yet the file counts as imported and is deleted.
  test_support::write_file(folder_.path() / "again.panic", record_line("again:1") + "\n");
  auto store = open();
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "again.panic"));
  sqlite::Database db = test_support::open_raw(folder_.path());
  EXPECT_EQ(test_support::query_count(db, "SELECT count(*) FROM events"), 1);
}

}  // namespace
}  // namespace tarvelix::logstore

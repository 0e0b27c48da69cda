// The early log file: its name, the lines the drain and the error writer
// append, its size limit, and the import into the store at the next start.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "core/digest.h"
#include "logstore/telemetry_store.h"
#include "platform/known_folders.h"
#include "platform/testing/fixed_known_folders.h"
#include "support/files.h"
#include "telemetry/early_log.h"
#include "telemetry/records.h"
#include "telemetry_test_support.h"

namespace tarvelix::telemetry {
namespace {

using namespace test_support;

class EarlyLogTest : public ::testing::Test {
 protected:
  void write_file(const std::string& content) {
    std::ofstream(telemetry_.early_log_path(), std::ios::binary) << content;
  }

  std::shared_ptr<logstore::TelemetryStore> open_store() {
    auto store = logstore::open_telemetry_store(folder_.path() / "store", kNativeSource,
                                                RecordJson{{"app_run_id", "base-run"}, {"client_mode", "business"}});
    EXPECT_TRUE(store.has_value());
    return *store;
  }

  static std::string line(const std::string& id) {
    return RecordJson{{"event_id", id}, {"occurred_at", 7}, {"app_run_id", "line-run"}, {"event", "e"}}.dump() + "\n";
  }

  TempFolder folder_;
  Telemetry telemetry_{test_options(folder_.path())};
};

TEST(EarlyLogPath, IsNamedAfterTheExecutablePathInTheHostsOwnDataFolder) {
  const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string digest = core::to_hex_lower(core::sha256(core::as_bytes(executable)));
  const auto folders = platform::make_fixed_known_folders("/home/u/.local/share", "/tmp");
  EXPECT_EQ(early_log_path_in(*folders), std::filesystem::path("/home/u/.local/share/tarvelix/early-log") /
                                             ("tarvelix-early-" + digest.substr(0, 24) + ".jsonl"));
}

TEST_F(EarlyLogTest, DrainWritesOneLinePerRecordThenTheDroppedCount) {
  core::LogContext only_key;
  only_key.observation_key = "k";
  core::LogContext traced;
  traced.trace_id = "t-1";
  traced.user_id = "";
  core::run_with_log_context(only_key, [&] {
    emit_log_record(telemetry_, "debug", "native", "native.a", "one", {{"n", 1}});
  });
  core::run_with_log_context(
      traced, [&] { emit_log_record(telemetry_, "info", "startup", "startup.b", "two", RecordJson::object()); });
  emit_log_record(telemetry_, "warn", "native", "native.c", "three", RecordJson::object());
  telemetry_.startup_buffer().lock_ignoring_poison()->dropped = 5;

  drain_startup_buffer_to_early_log(telemetry_);

  const auto lines = read_json_lines(telemetry_.early_log_path());
  ASSERT_EQ(lines.size(), 4u);
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    const auto& l = lines[i];
    ids.insert(l["event_id"].get<std::string>());
    EXPECT_EQ(l["event_id"], l["source_instance_id"].get<std::string>() + ":1");
    EXPECT_EQ(l["source_seq"], 1);
    EXPECT_EQ(l["schema_version"], 1);
    EXPECT_EQ(l["source"], kNativeSource);
    EXPECT_EQ(l["app_run_id"], telemetry_.app_run_id());
    EXPECT_TRUE(l.contains("pid"));
    EXPECT_FALSE(l.contains("error_message"));
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(lines[0]["event"], "native.a");
  EXPECT_EQ(lines[0]["details_json"], "{\"n\":1}");
  EXPECT_FALSE(lines[0].contains("trace_id"));
  EXPECT_EQ(lines[1]["trace_id"], "t-1");
  EXPECT_EQ(lines[1]["user_id"], "");
  EXPECT_FALSE(lines[1].contains("span_id"));

  const auto& dropped = lines[3];
  EXPECT_EQ(dropped["event"], "telemetry.records.dropped");
  EXPECT_EQ(dropped["message"], "Startup buffer dropped 5 records");
  EXPECT_EQ(dropped["error_message"], "Startup buffer dropped 5 records");
  EXPECT_EQ(dropped["level"], "error");
  EXPECT_EQ(dropped["module"], "startup");
  EXPECT_EQ(dropped["details_json"], "{}");
  EXPECT_FALSE(dropped.contains("pid"));

  // The buffer is empty again and keeps collecting.
  EXPECT_TRUE(telemetry_.startup_buffer().lock_ignoring_poison()->records.empty());
}

TEST_F(EarlyLogTest, AppendStopsOnceTheFileIsOverItsLimit) {
  const auto path = folder_.path() / "limited.jsonl";
  append_early_log_line(path, RecordJson{{"a", 1}}, false, 8);  // creates the file: 8 bytes
  append_early_log_line(path, RecordJson{{"b", 2}}, true, 8);   // exactly at the limit: still appended
  append_early_log_line(path, RecordJson{{"c", 3}}, false, 8);  // over it: dropped silently
  EXPECT_EQ(read_json_lines(path), (std::vector<RecordJson>{{{"a", 1}}, {{"b", 2}}}));
}

TEST_F(EarlyLogTest, ImportLaysBaseAttributesUnderEachLineAndDeletesTheFile) {
  write_file(line("e-1") + "\r\n" + "not json\n" + line("e-2").substr(0, line("e-2").size() - 1) + "\r\n");
  auto store = open_store();
  import_early_log(telemetry_, *store);
  EXPECT_FALSE(std::filesystem::exists(telemetry_.early_log_path()));
  const auto rows = stored_rows(store->folder());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "e-1");
  EXPECT_EQ(rows[0].body["app_run_id"], "line-run");
  EXPECT_EQ(rows[0].body["client_mode"], "business");
  EXPECT_TRUE(rows[0].body.contains("installation_id"));
  EXPECT_EQ(rows[1].id, "e-2");
}

TEST_F(EarlyLogTest, RefusedChunkKeepsTheFileAndTheNextImportStoresEachRecordOnce) {
  std::string content;
  for (int i = 0; i < 250; ++i) content += i == 150 ? "{\"occurred_at\":1}\n" : line("e-" + std::to_string(i));
  write_file(content);
  auto store = open_store();
  import_early_log(telemetry_, *store);
  EXPECT_TRUE(std::filesystem::exists(telemetry_.early_log_path()));
  EXPECT_EQ(stored_rows(store->folder()).size(), 100u);  // the first chunk; the third was never sent

  content.clear();
  for (int i = 0; i < 250; ++i) content += line("e-" + std::to_string(i));
  write_file(content);
  import_early_log(telemetry_, *store);
  EXPECT_FALSE(std::filesystem::exists(telemetry_.early_log_path()));
  EXPECT_EQ(stored_rows(store->folder()).size(), 250u);
}

TEST_F(EarlyLogTest, FilesWithoutValidLinesOrTooLargeStayUntouched) {
  auto store = open_store();
  write_file("\n\n[1,2]\n{broken\n");
  import_early_log(telemetry_, *store);
  EXPECT_TRUE(std::filesystem::exists(telemetry_.early_log_path()));

  auto options = test_options(folder_.path());
  options.early_log.import_limit_bytes = line("e-1").size() - 1;
  Telemetry small(options);
  write_file(line("e-1"));
  import_early_log(small, *store);
  EXPECT_TRUE(std::filesystem::exists(small.early_log_path()));
  EXPECT_TRUE(stored_rows(store->folder()).empty());
}

constexpr uid_t kOtherUser = 65534;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

TEST_F(EarlyLogTest, AppendMakesItsFolderPrivate) {
  const auto path = folder_.path() / "data" / "tarvelix" / "early-log" / "early.jsonl";
  append_early_log_line(path, RecordJson{{"a", 1}}, true, 1024);
  EXPECT_EQ(read_json_lines(path), (std::vector<RecordJson>{{{"a", 1}}}));
  EXPECT_EQ(mode_of(path.parent_path()) & 0777, 0700u);
  EXPECT_EQ(mode_of(path.parent_path().parent_path()) & 0777, 0700u);
  EXPECT_EQ(mode_of(path) & 0777, 0600u);
}

// What another local user could plant at the file's path: the append writes
// nothing, follows no link, opens no second name of a file (another file of
// the host, whose locks its close would drop) and does not wait for a reader
// of a FIFO.
TEST_F(EarlyLogTest, AppendLeavesPlantedNamesAlone) {
  const auto outside = folder_.path() / "outside.txt";
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> plant;
  };
  const std::vector<Case> cases = {
      {"link to a file", [&](const auto& path) { std::filesystem::create_symlink(outside, path); }},
      {"dangling link", [&](const auto& path) { std::filesystem::create_symlink(folder_.path() / "nowhere", path); }},
      {"second name of a file", [&](const auto& path) { std::filesystem::create_hard_link(outside, path); }},
      {"FIFO without a reader", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"file of another user",
       [](const auto& path) {
         std::ofstream(path) << "";
         ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(outside) << "kept";
    const auto path = folder_.path() / "planted.jsonl";
    std::filesystem::remove(path);
    c.plant(path);
    append_early_log_line(path, RecordJson{{"a", 1}}, true, 1024);
    EXPECT_EQ(read_file(outside), "kept");
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "nowhere"));
    const auto planted = std::filesystem::symlink_status(path).type();
    EXPECT_NE(planted, std::filesystem::file_type::not_found);
    if (planted == std::filesystem::file_type::regular) {
      EXPECT_EQ(read_file(path).find("\"a\""), std::string::npos) << "the line was written";
    }
  }
  // A FIFO that has a reader is refused just the same.
  const auto fifo = folder_.path() / "read.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  append_early_log_line(fifo, RecordJson{{"a", 1}}, true, 1024);
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
}

// A folder that is a link or another user's (such as a shared /tmp) is not
// used.
TEST_F(EarlyLogTest, FoldersThatAreNotPrivateAreNotUsed) {
  const auto root = folder_.path();
  std::filesystem::create_directories(root / "real");
  std::filesystem::create_directory_symlink(root / "real", root / "link");
  std::filesystem::create_directories(root / "theirs");
  std::filesystem::permissions(root / "theirs", std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  ASSERT_EQ(::chown((root / "theirs").c_str(), kOtherUser, kOtherUser), 0);
  for (const char* folder : {"link", "theirs"}) {
    SCOPED_TRACE(folder);
    append_early_log_line(root / folder / "early.jsonl", RecordJson{{"a", 1}}, true, 1024);
    EXPECT_FALSE(std::filesystem::exists(root / folder / "early.jsonl"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(root / "real"));
}

TEST_F(EarlyLogTest, ImportTakesOnlyARegularFileOfOurOwn) {
  auto store = open_store();
  const auto path = telemetry_.early_log_path();
  const auto elsewhere = folder_.path() / "elsewhere.jsonl";

  // Another user's file: not read, not deleted.
  write_file(line("e-theirs"));
  ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
  import_early_log(telemetry_, *store);
  EXPECT_TRUE(std::filesystem::exists(path));

  // A link to a file with valid lines: not followed.
  std::filesystem::remove(path);
  std::ofstream(elsewhere) << line("e-linked");
  std::filesystem::create_symlink(elsewhere, path);
  import_early_log(telemetry_, *store);
  EXPECT_TRUE(std::filesystem::is_symlink(path));

  // A FIFO that nobody writes: the import returns at once.
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  import_early_log(telemetry_, *store);

  EXPECT_TRUE(stored_rows(store->folder()).empty());
  EXPECT_EQ(read_file(elsewhere), line("e-linked"));
}

}  // namespace
}  // namespace tarvelix::telemetry

// The early log file: its name, the lines the drain and the error writer
// append, its size limit, and the import into the store at the next start.

#include <gtest/gtest.h>

#include <set>

#include "core/digest.h"
#include "logstore/telemetry_store.h"
#include "telemetry/early_log.h"
#include "telemetry/records.h"
#include "telemetry_test_support.h"

namespace tarvelix::telemetry {
namespace {

using namespace testing;

class EarlyLogTest : public ::testing::Test {
 protected:
  void write_file(const std::string& content) { std::ofstream(telemetry_.early_log_path(), std::ios::binary) << content; }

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

TEST(EarlyLogPath, IsNamedAfterTheExecutablePath) {
  const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string digest = core::to_hex_lower(core::sha256(core::as_bytes(executable)));
  EXPECT_EQ(default_early_log_path(),
            std::filesystem::temp_directory_path() / ("tarvelix-early-" + digest.substr(0, 24) + ".jsonl"));
}

TEST_F(EarlyLogTest, DrainWritesOneLinePerRecordThenTheDroppedCount) {
  core::LogContext only_key;
  only_key.observation_key = "k";
  core::LogContext traced;
  traced.trace_id = "t-1";
  traced.user_id = "";
  core::run_with_log_context(only_key, [&] { emit_log_record(telemetry_, "debug", "native", "native.a", "one", {{"n", 1}}); });
  core::run_with_log_context(traced, [&] { emit_log_record(telemetry_, "info", "startup", "startup.b", "two", RecordJson::object()); });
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

}  // namespace
}  // namespace tarvelix::telemetry

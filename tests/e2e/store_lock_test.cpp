// The store's write lock held by another program (the sqlite3 shell) at the
// two moments the running host cannot wait it out: its exit, and the opening
// of the store when telemetry starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "host_process.h"
#include "support/eventually.h"
#include "support/skip_or_fail.h"
#include "support/sqlite_shell.h"

namespace tarvelix::e2e {
namespace {

using core::Json;

std::filesystem::path store_file(const std::filesystem::path& data) {
  std::error_code missing;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data, missing)) {
    if (entry.path().filename() == "logs.sqlite") return entry.path();
  }
  return {};
}

std::size_t count_of(const std::vector<Json>& bodies, const std::string& key, const std::string& value) {
  return static_cast<std::size_t>(
      std::count_if(bodies.begin(), bodies.end(), [&](const Json& body) { return body.value(key, "") == value; }));
}

bool early_log_holds(const HostFolders& folders, const std::string& event) {
  std::ifstream file(early_log_file(folders, test_host()));
  for (std::string line; std::getline(file, line);) {
    auto parsed = core::parse_json(line);
    if (parsed && parsed->value("event", "") == event) return true;
  }
  return false;
}

Json append(HostProcess& host, int id, const std::string& event_id) {
  host.send(
      Json{{"id", id},
           {"cmd", "telemetry_append"},
           {"args", {{"events", Json::array({{{"event_id", event_id}, {"occurred_at", 1}, {"event", "web.click"}}})}}}}
          .dump());
  auto answer = host.answer(id);
  if (!answer) return nullptr;
  answer->erase("id");
  return *answer;
}

void exit_with_zero(HostProcess& host, int id) {
  host.send(Json{{"id", id}, {"cmd", "exit_app"}, {"args", Json::object()}}.dump());
  ASSERT_TRUE(host.answer(id));
  EXPECT_EQ(host.wait_exit(), 0);
}

class StoreLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::sqlite3_installed()) TARVELIX_SKIP_OR_FAIL("the sqlite3 shell is not installed");
  }
  HostFolders folders_{"store-lock"};
};

// Records waiting for the lock are in the host's memory only: the exit does
// not wait for the lock, and they end with the process.
TEST_F(StoreLockTest, ALockHeldAcrossExitAppLosesTheWaitingRecords) {
  HostProcess host(test_host(), folders_);
  ASSERT_TRUE(start_telemetry(host));
  const std::filesystem::path database = store_file(folders_.data);
  ASSERT_FALSE(database.empty());
  // Start-up's last record stored first, so that only the held one waits.
  ASSERT_TRUE(test_support::eventually(
      [&] { return count_of(stored_record_bodies(folders_.data), "event", "startup.native.telemetry.ready") == 1; }));
  {
    test_support::SqliteSession outside(database);
    ASSERT_TRUE(outside.run("BEGIN EXCLUSIVE; INSERT INTO metadata(key,value) VALUES('outside','written');"))
        << outside.output();
    EXPECT_EQ(append(host, 1, "held:1"), Json({{"err", "timed out waiting on channel"}}));
    exit_with_zero(host, 2);
    ASSERT_TRUE(outside.run("COMMIT;")) << outside.output();
  }
  const auto bodies = stored_record_bodies(folders_.data);
  EXPECT_EQ(count_of(bodies, "event_id", "held:1"), 0u);
  EXPECT_EQ(count_of(bodies, "event", "app.shutdown.finished"), 0u);
  EXPECT_EQ(count_of(bodies, "event", "startup.native.telemetry.ready"), 1u);  // stored before the lock: kept
}

// The store cannot be opened past the lock: telemetry stays off for that
// run, whose own records reach the store through the early log file at the
// next start. The page's records are refused, not kept.
TEST_F(StoreLockTest, ALockHeldWhileTelemetryStartsTurnsTelemetryOffForThatRun) {
  {
    HostProcess first(test_host(), folders_);
    ASSERT_TRUE(start_telemetry(first));
    exit_with_zero(first, 1);
  }
  const std::filesystem::path database = store_file(folders_.data);
  ASSERT_FALSE(database.empty());
  {
    test_support::SqliteSession outside(database);
    ASSERT_TRUE(outside.run("BEGIN EXCLUSIVE; INSERT INTO metadata(key,value) VALUES('outside','written');"))
        << outside.output();
    HostProcess locked_out(test_host(), folders_);
    locked_out.send(R"({"id":1,"cmd":"telemetry_page_ready","args":{}})");
    ASSERT_TRUE(locked_out.answer(1));
    ASSERT_TRUE(test_support::eventually([&] { return early_log_holds(folders_, "telemetry.initialization.failed"); }));
    ASSERT_TRUE(outside.run("COMMIT;")) << outside.output();
    // Let go of, the lock changes nothing for this run.
    EXPECT_EQ(append(locked_out, 2, "page:locked-out"), Json({{"err", "telemetry unavailable"}}));
    exit_with_zero(locked_out, 3);
  }
  EXPECT_EQ(count_of(stored_record_bodies(folders_.data), "event", "startup.native.entry"), 1u);
  {
    HostProcess next(test_host(), folders_);
    ASSERT_TRUE(start_telemetry(next));
    exit_with_zero(next, 1);
  }
  const auto bodies = stored_record_bodies(folders_.data);
  EXPECT_EQ(count_of(bodies, "event", "telemetry.initialization.failed"), 1u);
  EXPECT_EQ(count_of(bodies, "event", "startup.native.entry"), 3u);
  EXPECT_EQ(count_of(bodies, "event", "app.shutdown.finished"), 2u);  // the locked-out run records none
  EXPECT_EQ(count_of(bodies, "event_id", "page:locked-out"), 0u);
}

}  // namespace
}  // namespace tarvelix::e2e

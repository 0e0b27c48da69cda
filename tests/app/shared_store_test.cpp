// The store read, and locked, by the sqlite3 shell while the host runs and
// uploads: every record the page was told is stored stays in the store, and
// the host ends as usual. And the store's files removed under the running
// host: the next upload cycle opens a fresh store in their place.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "logstore/telemetry_store.h"
#include "support/eventually.h"
#include "support/fake_api_server.h"
#include "support/host_harness.h"
#include "support/skip_or_fail.h"
#include "support/sqlite_shell.h"
#include "telemetry/telemetry.h"
#include "telemetry/upload_signal.h"

namespace tarvelix::app {
namespace {

using core::Json;
using test_support::Host;

class SharedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::sqlite3_installed()) TARVELIX_SKIP_OR_FAIL("the sqlite3 shell is not installed");
    test_support::HostOptions options;
    options.config.baseApiUrl = api_.base_url();
    // An upload cycle, and with it a new connection to the store, every 20 ms.
    options.telemetry = [](telemetry::TelemetryOptions& telemetry) { telemetry.upload.wait_scale = 0.01; };
    host_ = std::make_unique<Host>(std::move(options));
    ASSERT_EQ(host_->call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(host_->wait_for_store());
    database_ = host_->telemetry().published_store().get()->folder() / "logs.sqlite";
    wait_for_upload_cycles(3);
  }

  std::uint64_t completed_cycles() {
    return host_->telemetry().published_upload_signal().get()->state.lock_ignoring_poison()->completed_cycles;
  }

  void wait_for_upload_cycles(std::uint64_t count) {
    const std::uint64_t target = completed_cycles() + count;
    ASSERT_TRUE(test_support::eventually([&] { return completed_cycles() >= target; }));
  }

  static Json page_record(const std::string& id) {
    return {{"event_id", id}, {"occurred_at", 1}, {"level", "info"}, {"event", "web.click"}};
  }

  // Appends one record as the page does; its id, kept when the answer says stored.
  void append(const std::string& id) {
    const Json answer = host_->call("telemetry_append", {{"events", Json::array({page_record(id)})}});
    EXPECT_EQ(answer, Json({{"ok", nullptr}})) << id;
    if (answer == Json({{"ok", nullptr}})) answered_stored_.insert(id);
  }

  // exit_app ends the run with 0, and nothing the page was told is stored
  // is missing afterwards.
  void exit_and_check_store() {
    EXPECT_EQ(host_->call("exit_app"), Json({{"ok", nullptr}}));
    EXPECT_EQ(host_->stop(), 0);
    std::set<std::string> stored;
    for (const auto& record : host_->records()) stored.insert(record.value("event_id", ""));
    for (const auto& id : answered_stored_) EXPECT_TRUE(stored.contains(id)) << id << " was answered as stored";
    EXPECT_EQ(host_->records("app.shutdown.finished").size(), 1u);
  }

  test_support::FakeApiServer api_;
  std::unique_ptr<Host> host_;
  std::filesystem::path database_;
  std::set<std::string> answered_stored_;
};

TEST_F(SharedStoreTest, APlainReadAfterUploadCyclesLosesNothing) {
  append("page:before");
  const auto read = test_support::run_sqlite3(database_, "SELECT count(*) FROM events");
  EXPECT_EQ(read.exit_code, 0) << read.output;
  for (int i = 0; i < 20; ++i) append("page:" + std::to_string(i));
  wait_for_upload_cycles(3);
  exit_and_check_store();
}

TEST_F(SharedStoreTest, AReadOnlyReadLoopWhileThePageAppends) {
  for (int round = 0; round < 200; ++round) {
    append("page:" + std::to_string(round));
    const auto read = test_support::run_sqlite3(database_, "SELECT count(*) FROM events", /*read_only=*/true);
    ASSERT_EQ(read.exit_code, 0) << "round " << round << ": " << read.output;
  }
  exit_and_check_store();
}

// Records sent while another program writes and holds the write lock wait
// for it: the page hears of the time-out, and the records are stored once it
// lets go.
TEST_F(SharedStoreTest, RecordsHeldBackByAnExclusiveLockAreStoredAfterIt) {
  std::vector<int> held_back;
  {
    test_support::SqliteSession outside(database_);
    ASSERT_TRUE(outside.run("BEGIN EXCLUSIVE; INSERT INTO metadata(key,value) VALUES('outside','written');"))
        << outside.output();
    for (int i = 0; i < 3; ++i) {
      held_back.push_back(
          host_->send_call("telemetry_append", {{"events", Json::array({page_record("held:" + std::to_string(i))})}}));
    }
    for (const int id : held_back) {
      EXPECT_EQ(host_->answer(id), Json({{"err", "timed out waiting on channel"}}));
    }
    wait_for_upload_cycles(2);
    ASSERT_TRUE(outside.run("COMMIT;")) << outside.output();
  }
  for (int i = 0; i < 3; ++i) answered_stored_.insert("held:" + std::to_string(i));
  append("page:after");
  exit_and_check_store();
  const auto written = test_support::run_sqlite3(database_, "SELECT value FROM metadata WHERE key='outside'");
  EXPECT_EQ(written.output, "written\n");
}

// `rm logs.sqlite*` while the host runs: records the writer stored after the
// removal went with the removed files until the next upload cycle; from it
// on they are kept in a fresh store at the same path, which records the gap
// and keeps the installation's identity.
TEST_F(SharedStoreTest, StoreFilesRemovedWhileRunningAreReplacedAtTheNextUploadCycle) {
  append("page:before");
  const std::string installation_id =
      host_->telemetry().published_store().get()->base_attributes().value("installation_id", "");
  for (const char* suffix : {"", "-wal", "-shm"}) ASSERT_TRUE(std::filesystem::remove(database_.string() + suffix));
  answered_stored_.erase("page:before");  // gone with the files
  wait_for_upload_cycles(2);              // the first may have begun before the removal
  append("page:after");
  // Answered once the gap record, queued while the store was opened again, is stored.
  ASSERT_EQ(host_->call("telemetry_append", {{"events", Json::array({page_record("page:later")})}}),
            Json({{"ok", nullptr}}));

  const auto page = test_support::run_sqlite3(
      database_,
      "SELECT json_extract(body,'$.event_id') FROM events WHERE json_extract(body,'$.event')='web.click' "
      "ORDER BY rowid");
  EXPECT_EQ(page.output, "page:after\npage:later\n");
  const auto gap = test_support::run_sqlite3(
      database_,
      "SELECT json_extract(body,'$.level'),json_extract(body,'$.reason'),"
      "json_extract(body,'$.occurred_at')>=json_extract(json_extract(body,'$.details_json'),'$.files_last_seen_at') "
      "FROM events WHERE json_extract(body,'$.event')='telemetry.store.reopened'",
      /*read_only=*/true);
  EXPECT_EQ(gap.output, "warn|store_files_removed|1\n");
  const auto identity =
      test_support::run_sqlite3(database_, "SELECT value FROM metadata WHERE key='installation_id'", true);
  EXPECT_EQ(identity.output, installation_id + "\n");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat info {};
    ASSERT_EQ(::stat((database_.string() + suffix).c_str(), &info), 0) << suffix;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << suffix;
  }
  // One gap, one fresh store: later cycles find the new file in place.
  wait_for_upload_cycles(3);
  EXPECT_EQ(host_->records("telemetry.store.reopened").size(), 1u);
  exit_and_check_store();
}

}  // namespace
}  // namespace tarvelix::app

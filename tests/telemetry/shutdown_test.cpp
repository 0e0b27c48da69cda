// The shutdown routine: once only, the early log file when telemetry never
// started, and otherwise summaries, the final record, the flush and the
// bounded wait for one last upload.

#include <gtest/gtest.h>

#include "logstore/telemetry_store.h"
#include "support/fake_api_server.h"
#include "telemetry/query_observations.h"
#include "telemetry/records.h"
#include "telemetry/shutdown.h"
#include "telemetry/telemetry_startup.h"
#include "telemetry_test_support.h"

namespace tarvelix::telemetry {
namespace {

using namespace test_support;
using std::chrono::milliseconds;
using test_support::FakeApiServer;
using test_support::FakeReply;
using test_support::FakeRequest;

// Runs shutdown_app on a Telemetry that was either never started or started against a fake API
// server, then looks at the early log file, the stored rows and the batches the server received.
// start must run before shutdown for the stored path, as it publishes the store and the upload
// signal. No manual clock is passed, so deadlines run in real time. Each Telemetry is a local of
// its test and is therefore destroyed before the server and the folder it uses.
class ShutdownTest : public ::testing::Test {
 protected:
  // Waits between upload cycles are 20 s, so only shutdown's request makes one soon.
  TelemetryOptions options() {
    auto o = test_options(folder_.path());
    o.upload.wait_scale = 10.0;
    return o;
  }

  void start(Telemetry& telemetry) {
    start_telemetry(telemetry, test_host(folder_.path()), test_config(server_.base_url()));
    ASSERT_TRUE(telemetry.published_store().is_filled());
  }

  TempFolder folder_;
  FakeApiServer server_;
};

TEST_F(ShutdownTest, WithoutAStoreTheBufferGoesToTheEarlyLogFileOnce) {
  Telemetry telemetry(options());
  emit_log_record(telemetry, "info", "startup", "startup.native.entry", "m", RecordJson::object());
  shutdown_app(telemetry);
  // Emitted between the two shutdowns to make a second pass visible: if it ran, this record would
  // appear as another line in the file.
  emit_log_record(telemetry, "info", "startup", "later", "m", RecordJson::object());
  shutdown_app(telemetry);  // does nothing the second time

  const auto lines = read_json_lines(telemetry.early_log_path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event"], "startup.native.entry");
  // A started telemetry keeps its store below this folder, so its absence shows that shutdown did
  // not open a store just to save the buffer.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "app"));
}

TEST_F(ShutdownTest, StoresSummariesAndTheFinalRecordThenUploadsThem) {
  Telemetry telemetry(options());
  start(telemetry);
  core::LogContext polling;
  polling.observation_key = "poll";
  core::run_with_log_context(polling, [&] {
    // The first of the three equal results is new and the other two are repeats, hence the count
    // of 2 below. query_y has no repeat and must not produce a summary.
    for (int i = 0; i < 3; ++i) should_log_query_observation(telemetry, "query_x", {{"same", true}});
    should_log_query_observation(telemetry, "query_y", {{"once", true}});
  });

  shutdown_app(telemetry);

  EXPECT_TRUE(telemetry.query_cache().lock_ignoring_poison()->empty());
  const auto rows = stored_rows(telemetry.published_store().get()->folder());
  const auto summaries = rows_with_event(rows, "native.query.repeated");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].body["repeat_count"], 2);
  const auto finished = rows_with_event(rows, "app.shutdown.finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].body["message"], "Application shutdown completed");
  EXPECT_EQ(finished[0].body["outcome"], "success");
  EXPECT_EQ(finished[0].body["module"], "startup");
  // The higher sequence number shows that the cache is drained before the final record is written,
  // so app.shutdown.finished closes the log of the run.
  EXPECT_GT(finished[0].body["source_seq"], summaries[0].body["source_seq"]);
  // The wait ended with the last cycle, which carried the final record.
  EXPECT_EQ(finished[0].state, 1);
  // Records may be spread over several batches, so all of them are searched.
  bool uploaded = false;
  for (const auto& batch : server_.batches())
    for (const auto& event : batch["events"]) uploaded |= event["event"] == "app.shutdown.finished";
  EXPECT_TRUE(uploaded);
}

TEST_F(ShutdownTest, GivesUpWaitingForTheUploadAtTheDeadline) {
  auto o = options();
  o.shutdown.upload_deadline = milliseconds(300);
  Telemetry telemetry(o);
  // Atomic because the reply handler reads it while the test thread is inside shutdown_app.
  std::atomic<bool> hold = true;
  server_.on_batch([&](const FakeRequest& request) {
    while (hold) std::this_thread::sleep_for(milliseconds(5));  // answer only after shutdown gave up
    return FakeApiServer::accept_all_reply(request);
  });
  start(telemetry);

  const auto before = std::chrono::steady_clock::now();
  shutdown_app(telemetry);
  const auto took = std::chrono::steady_clock::now() - before;
  // Released before the checks, so the handler can finish its loop and answer.
  hold = false;
  EXPECT_GE(took, milliseconds(300));
  // The upper bound leaves room for slow machines and is still far below the 20 s between regular
  // upload cycles.
  EXPECT_LT(took, milliseconds(5000));
  // The batch arrives once released, so shutdown had really asked for an upload and was waiting
  // for it.
  EXPECT_TRUE(server_.wait_for_batches(1, milliseconds(5000)));
}

TEST_F(ShutdownTest, PoisonedUploadSignalSkipsTheWait) {
  auto o = options();
  // Long enough that a wait that is not skipped shows clearly in the test's run time.
  o.shutdown.upload_deadline = milliseconds(60'000);
  Telemetry telemetry(o);
  start(telemetry);
  telemetry.published_upload_signal().get()->state.poison_for_test();
  shutdown_app(telemetry);  // returns without waiting a minute
  // Storing the final record does not depend on the signal: only the wait for the upload is lost.
  EXPECT_EQ(rows_with_event(stored_rows(telemetry.published_store().get()->folder()), "app.shutdown.finished").size(),
            1u);
}

}  // namespace
}  // namespace tarvelix::telemetry

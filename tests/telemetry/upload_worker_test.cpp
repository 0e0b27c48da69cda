// The upload worker against the loopback fake API server: what reaches the
// server batch by batch, how the store settles it, and that no record is
// lost or sent twice whatever the server answers.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "logstore/record.h"
#include "logstore/telemetry_store.h"
#include "support/fake_api_server.h"
#include "telemetry/records.h"
#include "telemetry/upload_worker.h"
#include "telemetry_test_support.h"

namespace tarvelix::telemetry {
namespace {

using namespace test_support;
using std::chrono::milliseconds;
using test_support::FakeApiServer;
using test_support::FakeReply;
using test_support::FakeRequest;

// Runs the real worker on its own thread, with a store in a temporary folder and a server on
// loopback. A test usually adds records, calls start, waits until the store or the reports show
// the outcome, and then compares what the server received with what the store holds.
class UploadWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = logstore::open_telemetry_store(folder_.path() / "store", kNativeSource, RecordJson::object());
    // A fatal failure in SetUp makes googletest skip the test body, which would otherwise use an
    // empty store_.
    ASSERT_TRUE(store.has_value());
    store_ = *store;
  }

  void TearDown() override {
    // The stop must be requested first: assigning an empty jthread joins the old thread, and the
    // worker function is given signal_, not the jthread's own stop token.
    signal_->request_stop();
    worker_ = {};
  }

  // With the default scale a 2 s wait takes 2 ms. An empty url means the fake server's upload
  // path.
  void start(double wait_scale = 0.001, std::string url = "") {
    UploadWorkerParams params;
    params.folder = store_->folder();
    params.url = url.empty() ? server_.base_url() + kUploadPath : url;
    params.signal = signal_;
    params.store = store_;
    params.timings.wait_scale = wait_scale;
    // The callback holds a bare pointer to the fixture, so the worker has to be joined before the
    // fixture's members are destroyed.
    params.on_cycle = [this](const UploadCycleReport& report) {
      std::lock_guard g(reports_mutex_);
      reports_.push_back(report);
    };
    // The lambda copies params, so the thread keeps its own shared ownership of the store and the
    // signal after start returns.
    worker_ = std::jthread([params] { telemetry_upload_worker(params); });
  }

  // Submitted in chunks and awaited: single log calls could overrun the
  // writer queue and be dropped.
  void add_records(int count) {
    // A count of 450 makes four chunks of 100 and one of 50. The field "i" runs from 0 to count -
    // 1, and tests use it to pick out a record.
    for (int at = 0; at < count; at += 100) {
      std::vector<logstore::TelemetryRecord> chunk;
      for (int i = at; i < std::min(count, at + 100); ++i)
        chunk.push_back(
            logstore::build_record(*store_, "info", "native", "native.test", "m", core::LogContext{}, {{"i", i}}));
      ASSERT_TRUE(logstore::submit_records_and_wait(*store_, std::move(chunk)));
    }
  }

  std::vector<UploadCycleReport> reports() {
    // Returns a copy made under the lock, so a test can inspect it while the worker goes on
    // appending.
    std::lock_guard g(reports_mutex_);
    return reports_;
  }

  // Each look opens its own connection to the store, which competes with the
  // worker's writes for the lock; a slow poll keeps that contention small.
  bool wait_until_all_settled() {
    return eventually([&] { return all_settled(); }, std::chrono::seconds(30), std::chrono::milliseconds(100));
  }

  bool all_settled() {
    const auto rows = stored_rows(store_->folder());
    // State 0 is a record still waiting; accepted ones end as 1 and rejected ones as 2. The check
    // for an empty list is needed because all_of is true for no rows.
    return !rows.empty() && std::all_of(rows.begin(), rows.end(), [](const StoredRow& r) { return r.state != 0; });
  }

  // Every event id the server saw, with how often it was sent.
  std::map<std::string, int> sent_ids() {
    // Counts by id rather than collecting a set, so that a resent record shows up as a count above
    // one.
    std::map<std::string, int> ids;
    for (const auto& batch : server_.batches())
      for (const auto& event : batch["events"]) ++ids[event["event_id"].get<std::string>()];
    return ids;
  }

  void request_upload() {
    auto guard = signal_->state.lock_ignoring_poison();
    // The flag is set under the state's lock before the notification, so a worker that tests it
    // under the same lock cannot miss the request.
    guard->upload_requested = true;
    signal_->changed.notify_all();
  }

  // The temporary guard lives to the end of the return statement, so the count is copied while the
  // lock is held.
  std::uint64_t completed_cycles() { return signal_->state.lock_ignoring_poison()->completed_cycles; }

  TempFolder folder_;
  FakeApiServer server_;
  std::shared_ptr<logstore::TelemetryStore> store_;
  std::shared_ptr<UploadSignal> signal_ = std::make_shared<UploadSignal>();
  // Guards reports_, which the worker's callback appends to while the test reads.
  std::mutex reports_mutex_;
  std::vector<UploadCycleReport> reports_;
  // Declared last so that it is destroyed, and thereby joined, before the members its callback
  // uses.
  std::jthread worker_;
};

TEST_F(UploadWorkerTest, AcceptedBatchesSettleEveryRecordExactlyOnce) {
  add_records(450);
  start();
  ASSERT_TRUE(wait_until_all_settled());

  const auto batches = server_.batches();
  ASSERT_GE(batches.size(), 3u);
  // A batch carries at most 200 records, so 450 go out as 200, 200 and 50.
  EXPECT_EQ(batches[0]["events"].size(), 200u);
  EXPECT_EQ(batches[1]["events"].size(), 200u);
  EXPECT_EQ(batches[2]["events"].size(), 50u);
  const auto ids = sent_ids();
  EXPECT_EQ(ids.size(), 450u);
  // The number of distinct ids alone would not reveal a resend; each count must be one as well.
  EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [](const auto& entry) { return entry.second == 1; }));

  const auto request = server_.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_FALSE(request.header("Authorization"));
  EXPECT_FALSE(request.header("Cookie"));
  // The body is the stored record, unchanged.
  const auto rows = stored_rows(store_->folder());
  EXPECT_EQ(batches[0]["events"][0], rows_with_event(rows, "native.test")[0].body);
}

TEST_F(UploadWorkerTest, IdleCyclesSendNothing) {
  start();
  // Several finished cycles show that the worker really ran, so the empty request list is not just
  // a matter of looking too early.
  ASSERT_TRUE(eventually([&] { return completed_cycles() >= 3; }));
  EXPECT_TRUE(server_.requests().empty());
  // A cycle with nothing to send is reported as a success, so it starts no back-off.
  EXPECT_EQ(reports().front().result, CycleResult::success);
}

TEST_F(UploadWorkerTest, FailingServerLosesNothingAndBacksOff) {
  add_records(30);
  std::atomic<int> call = 0;
  server_.on_batch([&](const FakeRequest& request) {
    FakeReply reply;
    // The first six calls each fail in a different way and the seventh is accepted. The position
    // of a case here is also the index of its report below.
    switch (call++) {
      case 0: return FakeReply::json(503, {{"error", "maintenance"}});
      case 1: reply.drop_connection = true; return reply;
      case 2: reply.body = "{\"accepted_event_ids\": ["; return reply;  // not JSON
      case 3:
        // Well formed, but it acknowledges an id that was not in the batch.
        return FakeReply::json(200,
                               {{"accepted_event_ids", {"someone-else:1"}}, {"rejected_events", RecordJson::array()}});
      // One byte more than the 1'048'576 that an answer may have.
      case 4: reply.body = std::string(1'048'577, ' '); return reply;
      // Valid JSON without the two id lists.
      case 5: return FakeReply::json(200, {{"accepted", true}});
      default: return FakeApiServer::accept_all_reply(request);
    }
  });
  start();
  ASSERT_TRUE(wait_until_all_settled());

  const auto r = reports();
  // At least seven, since idle cycles can add reports after the accepted batch.
  ASSERT_GE(r.size(), 7u);
  EXPECT_EQ(r[0].error, "upload_unconfirmed: HTTP 503 Service Unavailable");
  EXPECT_EQ(r[1].result, CycleResult::failure);  // the client's own text for the cut answer
  EXPECT_FALSE(r[1].error.empty());
  EXPECT_EQ(r[3].error, "unknown or duplicate acknowledgment");
  // The oversized answer and the one of the wrong shape have texts that differ only in the
  // underscore.
  EXPECT_EQ(r[4].error, "invalid_acknowledgment");
  EXPECT_EQ(r[5].error, "invalid acknowledgment");
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(r[i].result, CycleResult::failure) << i;
    EXPECT_EQ(r[i].failures, i + 1) << i;
    EXPECT_EQ(r[i].records_sent, 30u);
  }
  // The reported delay is the one before wait_scale is applied: it reads 2000 to 2999 ms here
  // although the worker waits about 2 ms.
  EXPECT_GE(r[0].next_delay.count(), 2000);
  EXPECT_LE(r[0].next_delay.count(), 2999);
  // The sixth failure would double to 64 s, so the 60 s cap hides the jitter and the value is
  // exact.
  EXPECT_EQ(r[5].next_delay.count(), 60000);
  EXPECT_EQ(r[6].result, CycleResult::success);
  EXPECT_EQ(r[6].failures, 0u);

  // Every record went out in each of the seven attempts and was settled once.
  const auto ids = sent_ids();
  EXPECT_EQ(ids.size(), 30u);
  // Seven is six failed attempts plus the accepted one. The server counts a batch it received even
  // when its answer was an error or a dropped connection.
  EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [](const auto& entry) { return entry.second == 7; }));
  const auto rows = stored_rows(store_->folder());
  EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const StoredRow& row) { return row.state == 1; }));
}

TEST_F(UploadWorkerTest, RateLimitFollowsRetryAfterWithoutCountingAFailure) {
  add_records(3);
  std::atomic<int> call = 0;
  server_.on_batch([&](const FakeRequest& request) {
    FakeReply limited = FakeReply::json(429, RecordJson::object());
    switch (call++) {
      // A real failure comes first, so the count stands at 1 before the 429 answers. It can then
      // show both that they do not raise it and that they do not reset it.
      case 0: return FakeReply::json(500, RecordJson::object());
      case 1: limited.headers = {{"Retry-After", "+7"}}; return limited;
      case 2: limited.headers = {{"Retry-After", "120"}}; return limited;
      case 3: return limited;  // no header
      default: return FakeApiServer::accept_all_reply(request);
    }
  });
  start();
  ASSERT_TRUE(wait_until_all_settled());
  const auto r = reports();
  ASSERT_GE(r.size(), 5u);
  EXPECT_EQ(r[0].failures, 1u);
  EXPECT_EQ(r[1].result, CycleResult::rate_limited);
  EXPECT_EQ(r[1].error, "rate_limited");
  EXPECT_EQ(r[1].next_delay.count(), 7000);
  EXPECT_EQ(r[1].failures, 1u);
  // The 120 s asked for is cut to 60 s, and the answer without a header falls back to 1 s.
  EXPECT_EQ(r[2].next_delay.count(), 60000);
  EXPECT_EQ(r[3].next_delay.count(), 1000);
  EXPECT_EQ(r[4].result, CycleResult::success);
}

TEST_F(UploadWorkerTest, AcknowledgmentOfExactlyOneMebibyteIsRead) {
  add_records(2);
  server_.on_batch([](const FakeRequest& request) {
    std::string body = FakeApiServer::accept_all(RecordJson::parse(request.body)).dump();
    // Trailing spaces leave the JSON valid while bringing the body to exactly the limit. One byte
    // more is the oversized case in the failing-server test.
    body.append(1'048'576 - body.size(), ' ');
    FakeReply reply;
    reply.body = body;
    return reply;
  });
  start();
  ASSERT_TRUE(wait_until_all_settled());
  EXPECT_EQ(reports().front().result, CycleResult::success);
}

TEST_F(UploadWorkerTest, RejectedRecordsStayLocalWithOneWarning) {
  add_records(3);
  server_.on_batch([](const FakeRequest& request) {
    const auto batch = RecordJson::parse(request.body);
    RecordJson accepted = RecordJson::array();
    RecordJson rejected = RecordJson::array();
    for (const auto& event : batch["events"]) {
      const std::string id = event["event_id"];
      // Rejecting the warning too checks that a rejected warning does not produce another one,
      // which would go on without end.
      if (event["event"] == "telemetry.upload.rejected") {
        rejected.push_back({{"event_id", id}});  // no code
      } else if (event["details_json"] == "{\"i\":1}") {
        rejected.push_back({{"event_id", id}, {"code", "bad_schema"}});
      } else {
        accepted.push_back(id);
      }
    }
    return FakeReply::json(200, {{"accepted_event_ids", accepted}, {"rejected_events", rejected}});
  });
  start();
  // The warning itself is uploaded (and rejected) by a later cycle.
  ASSERT_TRUE(eventually([&] {
    // The warning must itself have been sent and rejected, state 2, before the count means
    // anything.
    const auto warnings = rows_with_event(stored_rows(store_->folder()), "telemetry.upload.rejected");
    return warnings.size() == 1 && warnings[0].state == 2 && all_settled();
  }));
  // Further cycles give a second warning time to appear before the rows are counted.
  ASSERT_TRUE(eventually([&] { return completed_cycles() >= 10; }));

  const auto rows = stored_rows(store_->folder());
  const auto warnings = rows_with_event(rows, "telemetry.upload.rejected");
  ASSERT_EQ(warnings.size(), 1u) << "a batch of warnings alone makes no further warning";
  EXPECT_EQ(warnings[0].body["details_json"], "{\"count\":1,\"reason\":\"bad_schema\"}");
  EXPECT_EQ(warnings[0].body["level"], "warn");
  // A rejection without a code is stored with the reason "rejected"; one with a code keeps that
  // code.
  EXPECT_EQ(warnings[0].reason, "rejected");
  const auto tests = rows_with_event(rows, "native.test");
  ASSERT_EQ(tests.size(), 3u);
  EXPECT_EQ(tests[1].state, 2);
  EXPECT_EQ(tests[1].reason, "bad_schema");
  EXPECT_EQ(tests[0].state, 1);
}

// About 400 KB, under the answer cap: read without a nesting limit, the
// rejection code alone would end the process when the warning copies it.
TEST_F(UploadWorkerTest, DeeplyNestedAcknowledgmentIsAFailureThatLosesNothing) {
  add_records(2);
  std::atomic<int> call = 0;
  server_.on_batch([&](const FakeRequest& request) {
    if (call++ > 0) return FakeApiServer::accept_all_reply(request);
    // A real id from the batch is used, so the nesting is the only thing wrong with the answer.
    const std::string first_id = RecordJson::parse(request.body)["events"][0]["event_id"];
    FakeReply reply;
    // The brackets balance, so the text is valid JSON and only its depth can make it fail.
    reply.body = R"({"accepted_event_ids":[],"rejected_events":[{"event_id":")" + first_id + R"(","code":)" +
                 std::string(200'000, '[') + std::string(200'000, ']') + "}]}";
    return reply;
  });
  start();
  ASSERT_TRUE(wait_until_all_settled());
  const auto r = reports();
  EXPECT_EQ(r[0].result, CycleResult::failure);
  EXPECT_EQ(r[0].error, "nested deeper than 128 levels");
  EXPECT_EQ(r[0].records_sent, 2u);
  const auto rows = stored_rows(store_->folder());
  // The second attempt is accepted, so both records end in state 1 and none is marked rejected by
  // the bad answer.
  EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const StoredRow& row) { return row.state == 1; }));
}

TEST_F(UploadWorkerTest, UnreachableServerIsAFailure) {
  add_records(1);
  start(0.001, "http://127.0.0.1:1" + std::string(kUploadPath));
  // A second report shows that the worker carries on after a failed connection.
  ASSERT_TRUE(eventually([&] { return reports().size() >= 2; }));
  EXPECT_EQ(reports()[0].result, CycleResult::failure);
  // The record is still waiting, so a later cycle can send it.
  EXPECT_EQ(stored_rows(store_->folder())[0].state, 0);
}

TEST(BatchHasNonRejectionEvents, LooksForAnyOtherEvent) {
  const RecordJson warning{{"event", "telemetry.upload.rejected"}};
  EXPECT_FALSE(batch_has_non_rejection_events({}));
  EXPECT_FALSE(batch_has_non_rejection_events({warning, warning}));
  EXPECT_TRUE(batch_has_non_rejection_events({warning, {{"event", "x"}}}));
  // A name that is not a string, or is missing as in the next case, counts as another event.
  EXPECT_TRUE(batch_has_non_rejection_events({warning, {{"event", 5}}}));
  EXPECT_TRUE(batch_has_non_rejection_events({RecordJson::object()}));
}

// Waits between cycles are 20 s here, so only a request can start one soon.
class UploadRequestTest : public UploadWorkerTest {};

TEST_F(UploadRequestTest, RequestStartsACycleAtOnceOnlyAfterASuccess) {
  std::atomic<bool> fail = false;
  server_.on_batch([&](const FakeRequest& request) {
    return fail ? FakeReply::json(503, RecordJson::object()) : FakeApiServer::accept_all_reply(request);
  });
  // The scale of 10 makes the 2 s wait 20 s, well beyond the 5000 ms allowed for each batch below.
  // A batch that arrives in time was therefore started by the request.
  start(10.0);
  add_records(1);
  request_upload();
  ASSERT_TRUE(server_.wait_for_batches(1, milliseconds(5000)));
  ASSERT_TRUE(eventually([&] { return completed_cycles() >= 1; }));

  fail = true;
  add_records(1);
  request_upload();
  ASSERT_TRUE(server_.wait_for_batches(2, milliseconds(5000)));
  ASSERT_TRUE(eventually([&] { return completed_cycles() >= 2; }));
  // Backing off now (20 s or more): a request does not cut the wait short.
  add_records(1);
  request_upload();
  // Half a second is ample for a loopback upload but far short of the back-off, so a third batch
  // by now would mean the request had cut the wait short.
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(server_.batches().size(), 2u);
}

}  // namespace
}  // namespace tarvelix::telemetry

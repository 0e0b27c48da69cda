// telemetry_append and telemetry_shutdown over decoded arguments.

#include <gtest/gtest.h>

#include "core/task_runtime.h"
#include "logstore/telemetry_store.h"
#include "telemetry/telemetry_commands.h"
#include "telemetry_test_support.h"

namespace tarvelix::telemetry {
namespace {

using namespace test_support;
using std::chrono::milliseconds;

// Calls the two commands directly and checks their answers, the stored rows and the upload flag.
// publish must come before rows and upload_requested, which dereference the store and the signal
// it fills. telemetry_append judges a batch as a whole before it stores anything, so a refused
// batch leaves no rows. Accepted records take the host's base attributes in place of the page's
// own values.
class TelemetryAppendTest : public ::testing::Test {
 protected:
  void publish() {
    auto store = logstore::open_telemetry_store(folder_.path() / "store", kNativeSource,
                                                RecordJson{{"app_run_id", "host-run"}, {"client_mode", "business"}});
    ASSERT_TRUE(store.has_value());
    store_ = *store;
    telemetry_.published_store().fill(store_);
    telemetry_.published_upload_signal().fill(std::make_shared<UploadSignal>());
  }

  // The source "page" and the run id "page-run" are there to be overwritten: a stored row that
  // still shows them means the host's values did not win.
  static core::Json page_record(const std::string& id, const std::string& level = "info") {
    return {{"event_id", id},       {"occurred_at", 1}, {"level", level},
            {"event", "web.click"}, {"source", "page"}, {"app_run_id", "page-run"}};
  }

  std::vector<StoredRow> rows() {
    EXPECT_TRUE(logstore::flush_writer(*store_, milliseconds(2000)));
    return stored_rows(store_->folder());
  }

  bool upload_requested() {
    return telemetry_.published_upload_signal().get()->state.lock_ignoring_poison()->upload_requested;
  }

  TempFolder folder_;
  Telemetry telemetry_{test_options(folder_.path())};
  core::TaskRuntime runtime_;
  std::shared_ptr<logstore::TelemetryStore> store_;
};

TEST_F(TelemetryAppendTest, NeedsThePublishedStore) {
  EXPECT_EQ(telemetry_append(telemetry_, runtime_, {page_record("a")}).error(), "telemetry unavailable");
}

TEST_F(TelemetryAppendTest, StoresRecordsAsWebWithTheHostsBaseAttributes) {
  publish();
  auto answer = telemetry_append(telemetry_, runtime_, {page_record("page:1"), page_record("page:2", "ERROR")});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, nullptr);
  // "ERROR" in capitals does not count as an error level, just as in emit_log_record; only the
  // lower-case record further down asks for an upload.
  EXPECT_FALSE(upload_requested());

  const auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, "page:1");
  EXPECT_EQ(stored[0].body["source"], "web");
  EXPECT_EQ(stored[0].body["app_run_id"], "host-run");
  // Comes from neither the page record nor the attributes given in publish, so it is added on the
  // way to the store.
  EXPECT_TRUE(stored[0].body.contains("installation_id"));

  ASSERT_TRUE(telemetry_append(telemetry_, runtime_, {page_record("page:3", "error")}));
  EXPECT_TRUE(upload_requested());
}

TEST_F(TelemetryAppendTest, RefusesWholeBatchesThatBreakTheLimits) {
  publish();
  std::vector<core::Json> too_many;
  // These records are short, far below the byte limit together, so the count alone causes the
  // refusal.
  for (int i = 0; i < 201; ++i) too_many.push_back(page_record("p:" + std::to_string(i)));
  EXPECT_EQ(telemetry_append(telemetry_, runtime_, too_many).error(), "invalid log batch");

  // Two records of exactly 8 MiB as a list pass; one byte more does not.
  auto padded = [](const std::string& id, std::size_t pad) {
    auto record = page_record(id);
    record["pad"] = std::string(pad, 'x');
    return record;
  };
  // Measured on the whole list with empty padding, so brackets, commas and keys are included. Each
  // padding character then adds exactly one byte.
  const std::size_t overhead = core::to_json_text(core::Json::array({padded("big:1", 0), padded("big:2", 0)})).size();
  const std::size_t pad = (kMaxAppendBytes - overhead) / 2;
  // The second record takes what the halving leaves over. If 7 bytes were left, pad would be 3 and
  // this one 4, so the total meets the limit exactly for odd remainders too.
  auto exact = std::vector<core::Json>{padded("big:1", pad), padded("big:2", kMaxAppendBytes - overhead - pad)};
  EXPECT_TRUE(telemetry_append(telemetry_, runtime_, exact).has_value());
  auto over = std::vector<core::Json>{padded("big:3", pad), padded("big:4", kMaxAppendBytes - overhead - pad + 1)};
  EXPECT_EQ(telemetry_append(telemetry_, runtime_, over).error(), "invalid log batch");

  auto missing_id = page_record("ok:1");
  missing_id.erase("event_id");
  // The valid record stands first on purpose: it must not be stored before the faulty one is
  // found.
  EXPECT_EQ(telemetry_append(telemetry_, runtime_, {page_record("ok:2"), missing_id}).error(), "missing event_id");

  const auto stored = rows_with_event(rows(), "web.click");
  // Only the batch of exact size left rows. Nothing from the three refused batches is present,
  // ok:2 included.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, "big:1");
  EXPECT_EQ(stored[1].id, "big:2");
}

TEST_F(TelemetryAppendTest, EmptyBatchIsAcceptedWithoutUpload) {
  publish();
  // An empty list is a success with the same null answer as a stored batch, not an invalid one.
  EXPECT_EQ(telemetry_append(telemetry_, runtime_, {}).value(), nullptr);
  EXPECT_FALSE(upload_requested());
}

TEST(TelemetryShutdownCommand, AnswersNullEveryTime) {
  TempFolder folder;
  Telemetry telemetry(test_options(folder.path()));
  core::TaskRuntime runtime;
  // Telemetry was never started here, so the command must also answer without a store. The second
  // call finds the shutdown already begun and still returns null.
  EXPECT_EQ(telemetry_shutdown(telemetry, runtime), nullptr);
  EXPECT_EQ(telemetry_shutdown(telemetry, runtime), nullptr);
  EXPECT_TRUE(telemetry.shutdown_started());
}

}  // namespace
}  // namespace tarvelix::telemetry

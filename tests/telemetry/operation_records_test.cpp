// The operation protocol around native commands: start and completion
// records by the operation's traits, outcomes, the NativeLogError answer
// with the logged error_id, the command's log context, and filtered repeats
// of unchanged queries.

#include <gtest/gtest.h>

#include "logstore/telemetry_store.h"
#include "telemetry/operation_records.h"
#include "telemetry/records.h"
#include "telemetry_test_support.h"

namespace owner {
// An owning subsystem's error type with its own page value and debug form.
struct ProbeError {
  std::string code;
};
inline tarvelix::core::Json error_value_to_json(const ProbeError& e) { return {{"code", e.code}}; }
inline std::string debug_rendering(const ProbeError& e) { return "ProbeError { code: \"" + e.code + "\" }"; }
}  // namespace owner

namespace tarvelix::telemetry {
namespace {

using namespace test_support;
using std::chrono::milliseconds;
using Text = std::expected<core::Json, std::string>;

// Traits like those the commands declare.
constexpr OperationTraits kChange{};
constexpr OperationTraits kQuery{.query = true};
constexpr SkipRule kStopSkips[] = {{1060, "service_not_installed"}};
constexpr OperationTraits kSkipsNotInstalled{.outcome = {.skipped = kStopSkips}};
constexpr OperationTraits kSdkCall{.outcome = {.false_is_failure = true}};
RecordJson connected_only(const RecordJson& status) { return {{"connected", status.value("connected", RecordJson())}}; }
constexpr OperationTraits kStatusQuery{.query = true, .records_result = false, .observation = connected_only};

class OperationRecordsTest : public ::testing::Test {
 protected:
  OperationRecordsTest() {
    auto options = test_options(folder_.path(), clock_);
    telemetry_ = std::make_unique<Telemetry>(options);
  }

  void publish() {
    auto store = logstore::open_telemetry_store(folder_.path() / "store", kNativeSource, RecordJson::object());
    ASSERT_TRUE(store.has_value());
    store_ = *store;
    telemetry_->published_store().fill(store_);
  }

  std::vector<StoredRow> rows() {
    EXPECT_TRUE(logstore::flush_writer(*store_, milliseconds(2000)));
    return stored_rows(store_->folder());
  }

  RecordJson details(const StoredRow& row) { return RecordJson::parse(row.body["details_json"].get<std::string>()); }

  template <class Work>
  auto run(const std::string& operation, const OperationTraits& traits, Work work,
           std::optional<core::LogContext> context = std::nullopt) {
    return run_native_operation(*telemetry_, operation, traits, std::move(context), work);
  }

  TempFolder folder_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::unique_ptr<Telemetry> telemetry_;
  std::shared_ptr<logstore::TelemetryStore> store_;
};

TEST_F(OperationRecordsTest, ChangeWritesStartAndCompletion) {
  publish();
  core::LogContext context;
  context.trace_id = "trace-1";
  context.observation_key = "never-written";
  auto answer = run(
      "native_service_start", kChange,
      [&]() -> Text {
        clock_->advance(milliseconds(250));
        return core::Json{{"code", 0}, {"signal", nullptr}, {"stdout", "ok"}, {"stderr", ""}};
      },
      context);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["stdout"], "ok");

  const auto all = rows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].body["event"], "native.native_service_start.started");
  EXPECT_EQ(all[0].body["message"], "Native operation started");
  EXPECT_EQ(details(all[0]), (RecordJson{{"operation", "native_service_start"}}));
  const auto& done = all[1].body;
  EXPECT_EQ(done["event"], "native.native_service_start.finished");
  EXPECT_EQ(done["message"], "Native operation completed");
  EXPECT_EQ(done["level"], "debug");
  EXPECT_EQ(done["trace_id"], "trace-1");
  EXPECT_FALSE(done.contains("observation_key"));
  const auto fields = details(all[1]);
  EXPECT_EQ(fields["outcome"], "success");
  EXPECT_EQ(fields["code"], 0);
  EXPECT_EQ(fields["elapsedMs"], 250);
  EXPECT_EQ(fields["error_id"], nullptr);
  EXPECT_EQ(fields["result"]["stdout"], "ok");
  EXPECT_FALSE(fields.contains("error"));
}

TEST_F(OperationRecordsTest, SuccessfulQueryWritesNoStartRecord) {
  publish();
  ASSERT_TRUE(run("query_ipv4_route_table", kQuery, []() -> Text { return core::Json::array(); }));
  const auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].body["event"], "native.query_ipv4_route_table.finished");
}

TEST_F(OperationRecordsTest, FailureAnswersNativeLogErrorWithTheLoggedErrorId) {
  publish();
  auto answer = run("native_service_start", kChange, []() -> Text { return std::unexpected(std::string("a\"b")); });
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().original, "a\"b");
  ASSERT_TRUE(answer.error().error_id.has_value());

  const auto done = rows_with_event(rows(), "native.native_service_start.finished");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].body["level"], "error");
  EXPECT_EQ(done[0].body["error_id"], *answer.error().error_id);
  const auto fields = details(done[0]);
  EXPECT_EQ(fields["error"], "\"a\\\"b\"");
  EXPECT_EQ(fields["error"].get<std::string>().size(), 6u);
  EXPECT_EQ(fields["result"], nullptr);
  EXPECT_EQ(fields["outcome"], "failed");
  EXPECT_EQ(fields["error_id"], *answer.error().error_id);

  EXPECT_EQ(core::native_log_error_to_json(answer.error()),
            (core::Json{{"__native_log_error", 1}, {"original", "a\"b"}, {"error_id", *answer.error().error_id}}));
}

TEST_F(OperationRecordsTest, FailureBeforeTheStoreIsPublishedHasNoErrorId) {
  auto answer = run("native_service_start", kChange, []() -> Text { return std::unexpected(std::string("boom")); });
  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().error_id.has_value());
  auto guard = telemetry_->startup_buffer().lock_ignoring_poison();
  ASSERT_EQ(guard->records.size(), 2u);
  EXPECT_EQ(guard->records[1].fields["error_id"], nullptr);
  EXPECT_EQ(guard->records[1].level, "error");
}

TEST_F(OperationRecordsTest, SkippedAndFalseResultsAreClassified) {
  publish();
  auto skipped = run("native_service_stop", kSkipsNotInstalled, []() -> Text {
    return core::Json{{"code", 1060}, {"signal", nullptr}, {"stdout", ""}, {"stderr", "x"}};
  });
  ASSERT_TRUE(skipped.has_value());
  auto sdk_false = run("ung_create_enum_usb", kSdkCall, []() -> std::expected<bool, std::string> { return false; });
  ASSERT_TRUE(sdk_false.has_value());  // the page still gets the value
  EXPECT_FALSE(*sdk_false);

  const auto all = rows();
  const auto stop = rows_with_event(all, "native.native_service_stop.finished");
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0].body["level"], "debug");
  EXPECT_EQ(stop[0].body["outcome"], "skipped");
  EXPECT_EQ(stop[0].body["reason"], "service_not_installed");
  EXPECT_EQ(details(stop[0])["error_id"], nullptr);

  const auto sdk = rows_with_event(all, "native.ung_create_enum_usb.finished");
  ASSERT_EQ(sdk.size(), 1u);
  EXPECT_EQ(sdk[0].body["level"], "error");
  EXPECT_EQ(sdk[0].body["error_code"], "native_result_false");
  EXPECT_TRUE(details(sdk[0])["error_id"].is_string());
  EXPECT_EQ(details(sdk[0])["result"], false);
}

TEST_F(OperationRecordsTest, ValuelessErrorAndVoidResult) {
  publish();
  auto wifi =
      run("is_wifi", kChange, []() -> std::expected<bool, NoErrorValue> { return std::unexpected(NoErrorValue{}); });
  ASSERT_FALSE(wifi.has_value());
  EXPECT_EQ(wifi.error().original, nullptr);
  auto nothing = run("remove_hosts_entries", kChange, []() -> std::expected<void, std::string> { return {}; });
  EXPECT_TRUE(nothing.has_value());

  const auto all = rows();
  const auto wifi_done = rows_with_event(all, "native.is_wifi.finished");
  ASSERT_EQ(wifi_done.size(), 1u);
  EXPECT_EQ(details(wifi_done[0])["error"], "()");
  EXPECT_EQ(rows_with_event(all, "native.is_wifi.started").size(), 1u);
  const auto hosts = rows_with_event(all, "native.remove_hosts_entries.finished");
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(details(hosts[0])["result"], nullptr);
}

TEST_F(OperationRecordsTest, OwnersErrorTypesBringTheirOwnRenderings) {
  publish();
  auto answer = run("native_network_quality_test", kChange, []() -> std::expected<bool, owner::ProbeError> {
    return std::unexpected(owner::ProbeError{"busy"});
  });
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().original, (core::Json{{"code", "busy"}}));
  const auto done = rows_with_event(rows(), "native.native_network_quality_test.finished");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(details(done[0])["error"], "ProbeError { code: \"busy\" }");
}

TEST_F(OperationRecordsTest, MissingContextInheritsAndEmptyContextReplaces) {
  publish();
  core::LogContext outer;
  outer.request_id = "outer";
  core::run_with_log_context(outer, [&] {
    run("native_service_start", kChange, []() -> Text { return core::Json(nullptr); });
    run(
        "native_service_delete", kChange, []() -> Text { return core::Json(nullptr); }, core::LogContext{});
  });
  const auto all = rows();
  EXPECT_EQ(rows_with_event(all, "native.native_service_start.finished")[0].body["request_id"], "outer");
  EXPECT_FALSE(rows_with_event(all, "native.native_service_delete.finished")[0].body.contains("request_id"));
}

TEST_F(OperationRecordsTest, BlockingWorkerRecordsCarryTheCommandsContext) {
  publish();
  core::LogContext context;
  context.connect_id = "c-9";
  core::TaskRuntime runtime;
  auto answer = run(
      "native_tcp_port_probe", kChange,
      [&]() -> Text {
        auto finished = core::block_in_place_with_log_context(runtime, [&] {
          emit_log_record(*telemetry_, "info", "native", "native.probe.inside", "inside", RecordJson::object());
          return 1;
        });
        if (!finished) return std::unexpected(worker_failure_text("native_tcp_port_probe", finished.error()));
        return core::Json(*finished);
      },
      context);
  ASSERT_TRUE(answer.has_value());
  const auto inside = rows_with_event(rows(), "native.probe.inside");
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].body["connect_id"], "c-9");
}

TEST_F(OperationRecordsTest, UnchangedQueryResultsAreFilteredByObservationKey) {
  publish();
  core::LogContext polling;
  polling.observation_key = "status-poll";
  auto status = [](int rx) {
    return [rx]() -> Text { return core::Json{{"connected", true}, {"rx", rx}, {"tx", rx}}; };
  };
  run("ov_client_account_status", kStatusQuery, status(1), polling);
  run("ov_client_account_status", kStatusQuery, status(2), polling);  // only rx/tx changed: a repeat
  run(
      "query_network_adapter_info", kQuery, []() -> Text { return core::Json::array(); }, polling);
  run(
      "query_network_adapter_info", kQuery, []() -> Text { return core::Json::array(); }, polling);
  run(
      "query_network_adapter_info", kQuery, []() -> Text { return std::unexpected(std::string("wmi")); }, polling);

  const auto all = rows();
  const auto account = rows_with_event(all, "native.ov_client_account_status.finished");
  ASSERT_EQ(account.size(), 1u);
  EXPECT_FALSE(details(account[0]).contains("result"));
  const auto adapters = rows_with_event(all, "native.query_network_adapter_info.finished");
  ASSERT_EQ(adapters.size(), 2u);  // the first result and the failure
  EXPECT_EQ(adapters[1].body["outcome"], "failed");
}

}  // namespace
}  // namespace tarvelix::telemetry

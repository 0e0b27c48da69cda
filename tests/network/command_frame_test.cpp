// Where a network command's work runs (a pool worker, then a thread named
// after the command) and under which log context, what the caller's threads
// carry afterwards, the frame's own error texts, and the records and answers
// of one real command around it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/panic_capture.h"
#include "core/task_runtime.h"
#include "core/thread.h"
#include "network/watched_wmi.h"
#include "platform/platform.h"
#include "platform/standin/wmi_standin.h"
#include "support/host_harness.h"
#include "support/thread_view.h"
#include "telemetry/native_worker.h"

namespace tarvelix::network {
namespace {

using core::Json;
using logstore::RecordJson;
using test_support::Host;
using test_support::HostOptions;

using test_support::request_context;
using test_support::view_this_thread;

TEST(RunInNamedThread, CarriesTheCallersContextOntoTheNamedThreadAndPutsBackThePoolThreadsOwn) {
  core::TaskRuntime runtime;
  const auto seen = core::scope_log_context(request_context("r-1"), [&] {
    return telemetry::run_worker_on_named_thread(runtime, "query_ipv4_route_table", [] {
      const auto named = view_this_thread();
      // The pool thread waiting for this one carries the context too.
      return named;
    });
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->thread_name, "query_ipv4_route_table");
  EXPECT_EQ(seen->context, request_context("r-1"));

  // The next pool job (most likely on the same thread) starts with its own
  // empty context again.
  const auto after = telemetry::run_worker(runtime, "remove_hosts_entries", view_this_thread);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->context, core::LogContext{});
  EXPECT_NE(after->thread_name, "query_ipv4_route_table");
}

TEST(RunInNamedThread, AnswersTheWorksErrorOrTheFramesTexts) {
  test_support::PanicCapture quiet;
  using Outcome = std::expected<int, std::string>;
  core::TaskRuntime runtime;
  EXPECT_EQ(telemetry::run_worker_on_named_thread(runtime, "query_network_adapter_info",
                                                  []() -> Outcome { return std::unexpected("no WMI"); }),
            Outcome(std::unexpected("no WMI")));
  EXPECT_EQ(telemetry::run_worker_on_named_thread(runtime, "query_network_adapter_info",
                                                  []() -> Outcome { core::panic("lost"); }),
            Outcome(std::unexpected("query_network_adapter_info thread panicked")));
  const auto pool_failed =
      telemetry::run_worker(runtime, "native_tcp_port_probe", []() -> Outcome { core::panic("gone"); });
  ASSERT_FALSE(pool_failed);
  EXPECT_TRUE(pool_failed.error().starts_with("native_tcp_port_probe worker failed: ")) << pool_failed.error();
}

// The inventory command on a WMI that notes where each query ran.
class FrameThroughInventoryTest : public ::testing::Test {
 protected:
  static HostOptions options(std::shared_ptr<WatchedWmi>& watched) {
    HostOptions options;
    options.seed = [&watched](platform::TestPlatform& platform) {
      auto& standin = *platform.standins().wmi;
      standin.seed_rows(
          platform::wmi_namespaces::cimv2,
          {"Win32_NetworkAdapter",
           {"Name", "PNPDeviceID", "ServiceName", "NetConnectionID", "NetConnectionStatus", "GUID", "MACAddress"}},
          {});
      watched = std::make_shared<WatchedWmi>(platform.wmi);
      platform.wrap(&platform::Platform::wmi, watched);
    };
    return options;
  }

  std::vector<RecordJson> finished(std::size_t count) {
    return host.records("native.query_network_adapter_info.finished", count);
  }

  std::shared_ptr<WatchedWmi> wmi;
  Host host{options(wmi)};
};

TEST_F(FrameThroughInventoryTest, ErrorIdIsNullUntilTheStoreRuns) {
  test_support::PanicCapture quiet;
  wmi->panics = true;
  EXPECT_EQ(host.call("query_network_adapter_info"), Json({{"err",
                                                            {{"__native_log_error", 1},
                                                             {"original", "query_network_adapter_info thread panicked"},
                                                             {"error_id", nullptr}}}}));
}

TEST_F(FrameThroughInventoryTest, RunsTheWorkOnItsNamedThreadUnderTheCallsContextAndRecordsTheOutcome) {
  test_support::PanicCapture quiet;
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());

  const Json context = {{"trace_id", "t-1"}, {"request_id", "q-1"}};
  EXPECT_EQ(host.call("query_network_adapter_info", {{"logContext", context}}), Json({{"ok", Json::array()}}));
  // Absent and null both mean the context where the call is taken up.
  EXPECT_EQ(host.call("query_network_adapter_info", {{"logContext", nullptr}}), Json({{"ok", Json::array()}}));
  // A context of the wrong shape is refused before any work or record.
  EXPECT_EQ(host.call("query_network_adapter_info", {{"logContext", "t-1"}}),
            Json({{"err",
                   "invalid args `logContext` for command `query_network_adapter_info`: invalid type: string "
                   "\"t-1\", expected struct LogContext"}}));
  wmi->panics = true;
  const Json failed = host.call("query_network_adapter_info", {{"logContext", context}});

  const auto seen = wmi->seen();
  ASSERT_EQ(seen.size(), 3u);
  core::LogContext expected;
  expected.trace_id = "t-1";
  expected.request_id = "q-1";
  for (const auto& [index, want] : {std::pair{0, expected}, std::pair{1, core::LogContext{}}, std::pair{2, expected}}) {
    EXPECT_EQ(seen[index].thread_name, "query_network_adapter_info") << index;
    EXPECT_EQ(seen[index].context, want) << index;
  }

  ASSERT_TRUE(failed["err"].is_object()) << failed;
  const Json error_id = failed["err"]["error_id"];
  ASSERT_TRUE(error_id.is_string()) << failed;
  EXPECT_EQ(failed, Json({{"err",
                           {{"__native_log_error", 1},
                            {"original", "query_network_adapter_info thread panicked"},
                            {"error_id", error_id}}}}));

  // A query writes no start record; its completions carry the call's context.
  EXPECT_TRUE(host.records("native.query_network_adapter_info.started").empty());
  const auto records = finished(3);
  ASSERT_EQ(records.size(), 3u);
  for (std::size_t i : {0u, 2u}) {
    EXPECT_EQ(records[i]["trace_id"], "t-1") << i;
    EXPECT_EQ(records[i]["request_id"], "q-1") << i;
  }
  EXPECT_EQ(records[0]["level"], "debug");
  const auto success = RecordJson::parse(records[0]["details_json"].get<std::string>());
  EXPECT_EQ(success["outcome"], "success");
  EXPECT_EQ(success["result"], RecordJson::array());
  EXPECT_EQ(records[2]["level"], "error");
  const auto failure = RecordJson::parse(records[2]["details_json"].get<std::string>());
  EXPECT_EQ(failure["outcome"], "failed");
  EXPECT_EQ(failure["error"], "\"query_network_adapter_info thread panicked\"");
  EXPECT_EQ(failure["error_id"], error_id.get<std::string>());
}

}  // namespace
}  // namespace tarvelix::network

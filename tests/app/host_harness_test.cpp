// Command families through the in-process host: exact answers, and the
// records they leave in a real store.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/host_harness.h"
#include "telemetry/telemetry.h"
#include "telemetry/telemetry_startup.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::app {
namespace {

using core::Json;
using logstore::RecordJson;
using test_support::Host;

// The members of a record that do not change from run to run.
RecordJson stable(const RecordJson& record) {
  // Copies only the listed members, so values such as the event_id of a page record need not be
  // repeated in the expectations. A member the record lacks is left out and not stored as null: an
  // operation's start record has no outcome, and its expected form must have none either.
  RecordJson kept = RecordJson::object();
  for (const char* key : {"event", "level", "module", "message", "source", "operation", "outcome"})
    if (record.contains(key)) kept[key] = record[key];
  return kept;
}

// Keeps the order of the records, which matters to the callers that compare with ElementsAre.
std::vector<RecordJson> stable(const std::vector<RecordJson>& records) {
  std::vector<RecordJson> kept;
  for (const auto& record : records) kept.push_back(stable(record));
  return kept;
}

// A VPN client configuration that decodes; nothing is ever sent to it.
Json vpn_config() {
  // Each test that uses this leaves out another argument, so the configuration has to be complete:
  // otherwise the error would name a member of it and not the argument under test. In the raw
  // string the doubled backslashes reach the parser as written, and JSON turns each pair into one.
  return Json::parse(R"({
    "accountName": "tarvelix", "nicName": "VPN", "interfaceName": "Tarvelix VPN",
    "serviceName": "TarvelixClient", "conflictingServices": [],
    "bridgeHub": "BRIDGE", "cascadeName": "cascade", "hostsPath": "C:\\Windows\\System32\\drivers\\etc\\hosts",
    "hostsMarker": "# tarvelix", "internetDns": "127.0.0.1", "defaultServer": "127.0.0.1:1",
    "defaultHub": "HUB", "defaultPassword": "pw",
    "accountDetail": {"maxTcp": 1, "interval": 1, "ttl": 0, "half": false, "bridge": false,
                      "monitor": false, "notrack": false, "noqos": false}})");
}

// The test framework makes a new fixture for every test, so each one starts with its own host and
// with a store that is not open yet. A test calls open_store at the point where it needs records,
// which lets it also check what the host answers before that.
class HostHarnessTest : public ::testing::Test {
 protected:
  // Opens the store as the page does when it has loaded.
  void open_store() {
    // The answer to this call does not mean that the store is open, hence the separate wait after
    // it.
    ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(host.wait_for_store());
    // The start-up records reach the store after it opens; tests that count
    // records start once they are in.
    ASSERT_TRUE(test_support::eventually([&] { return !host.records("startup.native.telemetry.ready").empty(); }));
  }

  Host host;
};

// Goes through the telemetry commands before and after the store opens, then reads back what was
// stored.
TEST_F(HostHarnessTest, TelemetryCommandsAnswerAndStoreThePageRecords) {
  // The store is still closed here, so both commands must refuse.
  EXPECT_EQ(host.call("telemetry_context"), Json({{"err", "telemetry unavailable"}}));
  // This event has no event_id, yet the answer is about the store: the same call after opening
  // gets the error for the missing member. Availability is thus checked before the content of the
  // events.
  EXPECT_EQ(host.call("telemetry_append", {{"events", Json::array({{{"event", "page.opened"}}})}}),
            Json({{"err", "telemetry unavailable"}}));
  open_store();

  const Json context = host.call("telemetry_context");
  ASSERT_TRUE(context.contains("ok")) << context;
  // The last folder name is computed from the host's own configuration with the function the
  // telemetry code provides, so the expectation follows a change of that configuration.
  const auto folder = host.folder() / "local-app-data" / "tarvelix.technician" / "telemetry" /
                      telemetry::store_folder_key(host.web_runtime().config);
  EXPECT_EQ(context["ok"]["directory"], folder.string());
  EXPECT_EQ(context["ok"]["base"]["app_run_id"], host.telemetry().app_run_id());
  EXPECT_EQ(context["ok"]["base"]["client_mode"], "business");
  EXPECT_EQ(context["ok"]["base"]["region"], "oversea");
  EXPECT_EQ(context["ok"]["base"]["shell_version"], "2.0.1");

  const Json page_record = {{"event", "page.opened"}, {"event_id", "page-1"}, {"occurred_at", 1'704'067'200'000'000},
                            {"level", "info"},        {"module", "page"},     {"message", "opened"}};
  // The same event as before opening now gets as far as the check of its members.
  EXPECT_EQ(host.call("telemetry_append", {{"events", Json::array({{{"event", "page.opened"}}})}}),
            Json({{"err", "missing event_id"}}));
  EXPECT_EQ(host.call("telemetry_append", {{"events", Json::array({page_record})}}), Json({{"ok", nullptr}}));
  // The number among the events makes the whole argument fail to decode. The valid record beside
  // it must not be stored a second time, and the check below expects exactly one.
  EXPECT_EQ(host.call("telemetry_append", {{"events", Json::array({page_record, 5})}}),
            Json({{"err",
                   "invalid args `events` for command `telemetry_append`: invalid type: integer `5`, "
                   "expected a map"}}));
  // The page sent no source; web is added on the way into the store, while event_id and
  // occurred_at are dropped by stable().
  EXPECT_THAT(
      stable(host.records("page.opened")),
      ::testing::ElementsAre(RecordJson{
          {"event", "page.opened"}, {"level", "info"}, {"module", "page"}, {"message", "opened"}, {"source", "web"}}));
  EXPECT_THAT(stable(host.records("startup.native.telemetry.ready")),
              ::testing::ElementsAre(RecordJson{{"event", "startup.native.telemetry.ready"},
                                                {"level", "info"},
                                                {"module", "startup"},
                                                {"message", "startup.native.telemetry.ready"},
                                                {"source", "native"}}));
}

// Follows one run from the first state to its failure: by the command's answer, by the event sent
// to the page, by the state asked for afterwards and by the records.
TEST_F(HostHarnessTest, WebRuntimeRunWithoutServerEndsInErrorState) {
  const Json initial = {
      {"kind", "checking"}, {"brandName", "Tarvelix Technician"}, {"version", nullptr}, {"progress", nullptr}};
  // The state can be asked for before the store is open and before any run has started.
  EXPECT_EQ(host.call("get_bootstrap_state"), Json({{"ok", initial}}));
  open_store();

  // The command answers with success although the run will fail; the outcome arrives later as an
  // event.
  EXPECT_EQ(host.call("start_bootstrap"), Json({{"ok", nullptr}}));
  // Other lines may come first, including earlier states of the same run. The event name is tested
  // before the payload is read, and a line without an event counts as an empty name.
  const Json error_state = host.wait_for_line([](const Json& line) {
    return line.value("event", "") == "bootstrap-state" && line["payload"]["kind"] == "error";
  });
  EXPECT_EQ(
      error_state["payload"],
      Json({{"kind", "error"}, {"brandName", "Tarvelix Technician"}, {"version", nullptr}, {"progress", nullptr}}));
  // The error event can arrive while the run is still finishing, so its end is awaited separately.
  ASSERT_TRUE(test_support::eventually([&] { return !host.web_runtime().running.load(); }));
  // The failure remains as the current state once the run is over.
  EXPECT_EQ(host.call("get_bootstrap_state")["ok"]["kind"], "error");
  // Both records may arrive after the run has ended, so they are awaited. Each must be there
  // exactly once; two of either would not satisfy the condition.
  EXPECT_TRUE(test_support::eventually([&] {
    return host.records("native.web_runtime.web.runtime.web.check.failed").size() == 1U &&
           host.records("startup.runtime.web.check.finished").size() == 1U;
  }));
}

TEST_F(HostHarnessTest, NetworkQualityCommandsDecodeAndRecordTheirOperation) {
  open_store();
  // No quality test has been started in this host, and the answer is a successful false, not an
  // error.
  EXPECT_EQ(host.call("native_network_quality_cancel"), Json({{"ok", false}}));
  // Stored after the answer, the start record first.
  ASSERT_TRUE(
      test_support::eventually([&] { return !host.records("native.native_network_quality_cancel.finished").empty(); }));
  // The store also holds the start-up records, so the two expected ones only have to be among the
  // rest. This matcher does not check their order.
  EXPECT_THAT(stable(host.records()), ::testing::IsSupersetOf({
                                          RecordJson{{"event", "native.native_network_quality_cancel.started"},
                                                     {"level", "debug"},
                                                     {"module", "native"},
                                                     {"message", "Native operation started"},
                                                     {"source", "native"},
                                                     {"operation", "native_network_quality_cancel"}},
                                          RecordJson{{"event", "native.native_network_quality_cancel.finished"},
                                                     {"level", "debug"},
                                                     {"module", "native"},
                                                     {"message", "Native operation completed"},
                                                     {"source", "native"},
                                                     {"operation", "native_network_quality_cancel"},
                                                     {"outcome", "success"}},
                                      }));
  // An empty object is accepted as the argument's type, and decoding then fails at its first
  // required member.
  EXPECT_EQ(host.call("native_network_quality_test", {{"options", Json::object()}}),
            Json({{"err", "invalid args `options` for command `native_network_quality_test`: missing field `host`"}}));
  // The stand-in IP Helper starts without adapters: no default internet adapter.
  EXPECT_EQ(host.call("native_network_quality_context"), Json({{"ok", nullptr}}));
}

TEST_F(HostHarnessTest, VpnClientCommandsDecodeFirstWithoutRecords) {
  open_store();
  // The configuration and timeoutMs are given, so the missing intervalMs is the one named.
  EXPECT_EQ(host.call("ov_client_ensure_disconnected", {{"config", vpn_config()}, {"timeoutMs", 10}}),
            Json({{"err",
                   "invalid args `intervalMs` for command `ov_client_ensure_disconnected`: command "
                   "ov_client_ensure_disconnected missing required key intervalMs"}}));
  EXPECT_EQ(host.call("ov_client_prepare", {{"config", vpn_config()}}),
            Json({{"err",
                   "invalid args `pluginDir` for command `ov_client_prepare`: command ov_client_prepare "
                   "missing required key pluginDir"}}));
  // With no arguments at all, the error names config.
  EXPECT_EQ(host.call("ov_client_list_nic", Json::object()),
            Json({{"err",
                   "invalid args `config` for command `ov_client_list_nic`: command ov_client_list_nic missing "
                   "required key config"}}));
  // Records are stored in order and after the answer: once a later
  // command's record is there, any of the stubs' would be too.
  EXPECT_EQ(host.call("native_network_quality_cancel"), Json({{"ok", false}}));
  ASSERT_TRUE(
      test_support::eventually([&] { return !host.records("native.native_network_quality_cancel.finished").empty(); }));
  for (const auto& record : host.records()) {
    // The prefix covers the started as well as the finished record of every such command, so a
    // refused call must leave neither.
    EXPECT_FALSE(record.value("event", "").starts_with("native.ov_client_")) << record.value("event", "");
  }
}

}  // namespace
}  // namespace tarvelix::app

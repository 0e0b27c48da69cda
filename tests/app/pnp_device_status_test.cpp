// The PnP device status command through the in-process host with a seeded
// device tree: present, problem, phantom and failing devices.

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/standin/device_nodes_standin.h"
#include "support/eventually.h"
#include "support/host_harness.h"

namespace tarvelix::app {
namespace {

using core::Json;
using platform::ConfigResult;
using platform::standin::DeviceEntry;
using platform::standin::DeviceNodesStandin;
using platform::standin::DeviceTable;
using test_support::Host;
using test_support::HostOptions;

// Status words of the seeded nodes, which the command answers unchanged. In the table kWithProblem
// goes with a non-zero problem code and kStarted with 0, so flags and code agree on hasProblem.
constexpr std::uint32_t kStarted = 0x0180200A;
constexpr std::uint32_t kWithProblem = 0x01802400;

HostOptions seeded() {
  HostOptions options;
  // Captures nothing and builds its table on each run, so it can be called after seeded() has
  // returned, and hosts share no devices.
  options.seed = [](platform::TestPlatform& platform) {
    DeviceTable table;
    table.add({.id = "PCI\\VEN_8086&DEV_100E\\3&267A616A&0&18", .status = {kStarted, 0}});
    table.add({.id = "USB\\VID_0B95&PID_772B\\000001", .status = {kWithProblem, 28}});
    table.add({.id = "USB\\VID_0B95&PID_772B\\000002", .present = false, .status = {kStarted, 0}});
    table.add({.id = "USB\\VID_0B95&PID_772B\\000003",
               .present = false,
               .status = {kWithProblem, 45},
               .status_result = ConfigResult{0}});
    // Can be located, but its status read fails with 19, so the error names the second of the two
    // calls.
    table.add({.id = "ROOT\\BROKEN\\0000", .status_result = ConfigResult{19}});
    platform.replace(std::make_shared<DeviceNodesStandin>(std::move(table)));
  };
  return options;
}

// The id is the caller's spelling without the surrounding spaces, not the spelling in the device
// table.
Json status(std::string id, std::uint32_t flags, std::uint32_t problem, bool has_problem) {
  return {
      {"ok", {{"deviceId", std::move(id)}, {"status", flags}, {"problemCode", problem}, {"hasProblem", has_problem}}}};
}

// The error id is null while telemetry has not been started; the recording test passes the id
// found in the answer.
Json failure(const std::string& original, const Json& error_id = nullptr) {
  return {{"err", {{"__native_log_error", 1}, {"original", original}, {"error_id", error_id}}}};
}

// A device that is not there answers null, while other failures are errors. Trimming comes before
// the check for an empty id, so three spaces count as none, and it also removes the em space (E2
// 80 83) that ends the first case.
TEST(PnpDeviceStatus, AnswersTheNodesStatusOrNull) {
  Host host(seeded());
  // 4 + 196 = 200 characters, which the lookup refuses with 30; that is an error, unlike an id
  // that is merely unknown.
  const std::string too_long = "USB\\" + std::string(196, 'X');
  const std::pair<std::string, Json> cases[] = {
      // Looked up without regard to case and without the surrounding spaces, echoed as given.
      {" \tpci\\ven_8086&dev_100e\\3&267a616a&0&18\xE2\x80\x83",
       status("pci\\ven_8086&dev_100e\\3&267a616a&0&18", kStarted, 0, false)},
      {"USB\\VID_0B95&PID_772B\\000001", status("USB\\VID_0B95&PID_772B\\000001", kWithProblem, 28, true)},
      // Registered, not attached: found by the phantom lookup, its status read says the node is not there.
      {"USB\\VID_0B95&PID_772B\\000002", {{"ok", nullptr}}},
      // ... unless the read succeeds, which answers like a present device.
      {"USB\\VID_0B95&PID_772B\\000003", status("USB\\VID_0B95&PID_772B\\000003", kWithProblem, 45, true)},
      {"USB\\VID_FFFF&PID_0000\\1", {{"ok", nullptr}}},
      {"   ", failure("device id is required")},
      {"", failure("device id is required")},
      {too_long, failure("CM_Locate_DevNodeW failed for `" + too_long + "`: 30")},
      {" ROOT\\BROKEN\\0000 ", failure("CM_Get_DevNode_Status failed for `ROOT\\BROKEN\\0000`: 19")},
  };
  for (const auto& [id, answer] : cases) {
    EXPECT_EQ(host.call("native_pnp_device_status_by_id", {{"deviceId", id}}), answer) << id;
  }
}

TEST(PnpDeviceStatus, RecordsItsStartAndOutcome) {
  Host host(seeded());
  // The page must be announced and the store ready before the calls, since this test counts their
  // records.
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  // The argument fails to decode before the operation starts, so the error is plain text without
  // an error id.
  EXPECT_EQ(host.call("native_pnp_device_status_by_id", {{"deviceId", 7}}),
            Json({{"err",
                   "invalid args `deviceId` for command `native_pnp_device_status_by_id`: invalid type: "
                   "integer `7`, expected a string"}}));

  EXPECT_EQ(host.call("native_pnp_device_status_by_id", {{"deviceId", "USB\\VID_FFFF&PID_0000\\1"}}),
            Json({{"ok", nullptr}}));
  const Json failed = host.call("native_pnp_device_status_by_id", {{"deviceId", " "}});
  // The id is made during the call, so it is taken from the answer and compared with the stored
  // one below.
  EXPECT_EQ(failed, failure("device id is required", failed["err"]["error_id"]));

  // The store writes in order: once the last record is there, all are.
  ASSERT_TRUE(test_support::eventually(
      [&] { return host.records("native.native_pnp_device_status_by_id.finished").size() == 2; }));
  EXPECT_EQ(host.records("native.native_pnp_device_status_by_id.started").size(), 2u);  // none for the bad argument
  const auto finished = host.records("native.native_pnp_device_status_by_id.finished");
  ASSERT_EQ(finished.size(), 2u);
  // Records follow the order of the calls: the missing device first, whose null answer counts as a
  // success, then the blank id.
  EXPECT_EQ(finished[0]["outcome"], "success");
  EXPECT_TRUE(logstore::RecordJson::parse(finished[0]["details_json"].get<std::string>())["result"].is_null());
  EXPECT_EQ(finished[1]["outcome"], "failed");
  EXPECT_EQ(finished[1]["error_id"].get<std::string>(), failed["err"]["error_id"].get<std::string>());
}

}  // namespace
}  // namespace tarvelix::app

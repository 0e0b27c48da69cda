// The device commands of the started host, with the fake SDK on disk and
// its devices scripted by a file: what the page receives for a local
// listing and a share, and for a discovery at 127.0.0.1, an attachment and
// a device's state.

#include <gtest/gtest.h>

#include <fstream>

#include "host_process.h"
#include "support/build_paths.h"

namespace tarvelix::e2e {
namespace {

using core::Json;

// One hub holding one pen drive; one server offering one printer.
std::vector<std::string> scripted_environment(const HostFolders& folders) {
  const auto path = folders.root / "fake-ung-script.json";
  const Json pen = {{"handle", 12},
                    {"name", "Pen"},
                    {"values", {{"STATUS", {{"i4", 0}}}, {"VID", {{"ui2", 0x0781}}}, {"SERIAL", "P-1"}}}};
  const Json printer = {{"state", 0}, {"host", "bench"}, {"values", {{"NAME", "Printer"}, {"PID", {{"ui2", 3}}}}}};
  const Json script = {{"local", {{{"handle", 11}, {"hub", true}, {"name", "Hub"}, {"children", {pen}}}}},
                       {"servers", {{"127.0.0.1", {{"handle", 77}, {"devices", {printer}}}}}}};
  std::ofstream(path) << script.dump();
  return {"FAKE_UNG_SCRIPT=" + path.string()};
}

class UsbDevices : public ::testing::Test {
 protected:
  Json call(const std::string& command, Json args = Json::object()) {
    Json line = {{"id", next_id_}, {"cmd", command}, {"args", std::move(args)}};
    host_.send(core::to_json_text(line));
    // The answer line without its id.
    auto answer = host_.answer(next_id_++);
    if (answer) answer->erase("id");
    return std::move(answer).value_or(Json("no answer"));
  }
  static Json ok(Json value) { return Json({{"ok", std::move(value)}}); }

  HostFolders folders_{"usb-devices"};
  HostProcess host_{test_host(), folders_, {}, scripted_environment(folders_)};
  int next_id_ = 1;
};

TEST_F(UsbDevices, SharesALocalDeviceAndAttachesARemoteOne) {
  ASSERT_EQ(call("ung_load_library", {{"libPath", test_support::build_paths::fake_ung_sdk}}), ok(nullptr));
  EXPECT_EQ(call("ung_create_enum_usb"), ok(true));
  EXPECT_EQ(core::to_json_text(call("ung_list_usb_device")),
            R"({"ok":[{"ptr":11,"name":"Hub","nickname":"","net":"","status":-1,"vid":0,"pid":0,"rev":0,)"
            R"("serial":"","class":"","children":[{"ptr":12,"name":"Pen","nickname":"","net":"","status":0,)"
            R"("vid":1921,"pid":0,"rev":0,"serial":"P-1","class":"","children":[],"shared":false,"sharedWith":""}],)"
            R"("shared":false,"sharedWith":""}]})");
  EXPECT_EQ(call("ung_server_share_usb", {{"devPtr", 12}}), ok(true));
  EXPECT_EQ(call("ung_list_usb_device")["ok"][0]["children"][0]["shared"], true);
  EXPECT_EQ(call("ung_remove_enum_usb"), ok(nullptr));

  EXPECT_EQ(call("ung_create_remote_enum_usb", {{"remoteIp", "127.0.0.1"}, {"timeoutMs", 3000}}), ok(true));
  EXPECT_EQ(core::to_json_text(call("ung_list_remote_device")),
            R"({"ok":[{"index":0,"name":"Printer","nickname":"","net":"","stateQueryOk":true,"state":0,)"
            R"("host":"bench","sharedWith":"","vid":0,"pid":3,"rev":0}]})");
  EXPECT_EQ(call("ung_add_share_device", {{"index", 0}}), ok(true));
  EXPECT_EQ(call("ung_connect_share_device", {{"index", 0}}), ok(true));
  EXPECT_EQ(core::to_json_text(call("ung_get_remote_device_state", {{"index", 0}, {"includeServer", true}})),
            R"({"ok":{"localQueryOk":true,"localState":2,"localHost":"bench","serverQueryOk":true,"serverState":0,)"
            R"("serverHost":""}})");
  // A device the server does not have: the SDK's false, not an error.
  EXPECT_EQ(call("ung_disconnect_share_device", {{"index", 5}}), ok(false));
  EXPECT_EQ(call("ung_unload_library"), ok(nullptr));
}

}  // namespace
}  // namespace tarvelix::e2e

// Local devices through the commands, with the fake SDK's hub tree: the
// enumeration's life cycle, the walk and its defaults, sharing by the
// listed handle, missing exports and the restart latch.

#include "device_commands_fixture.h"

namespace tarvelix::usb::test {
namespace {

constexpr std::uint64_t kServer = 4096;  // the fake's enumeration handle

// Raw units let a test script what UTF-8 text cannot carry, such as an unpaired surrogate; with
// `ok` false the text is written although the call answers false.
Json bstr_units(const std::vector<int>& units, bool ok = true) { return Json{{"units", units}, {"ok", ok}}; }

// A device of the fake's tree with every value readable.
Json scripted(std::uint64_t handle, const std::string& name, bool hub, Json children = Json::array()) {
  // The kind of each value matters: texts arrive as BSTR, STATUS as a signed number and the three
  // ids as unsigned 16-bit numbers. In another kind the host falls back to its default.
  return Json{{"handle", handle},
              {"hub", hub},
              {"name", name},
              {"values",
               {{"USBCLASS", hub ? "09" : "03"},
                {"NICK", name + "-nick"},
                {"STATUS", {{"i4", 1}}},
                {"PID", {{"ui2", 0x4001}}},
                {"VID", {{"ui2", 0x046d}}},
                {"REV", {{"ui2", 0x0111}}},
                {"SERIAL", name + "-serial"},
                {"NETPARAM", "tcp:5000"},
                {"SHARED_WITH", "bench-7"}}},
              {"children", std::move(children)}};
}

// The page's record of a device scripted as above.
Json listed(std::int64_t ptr, const std::string& name, bool hub, Json children = Json::array(), bool shared = false) {
  Json out = Json::object();
  out["ptr"] = ptr;
  out["name"] = name;
  out["nickname"] = name + "-nick";
  // The script gives hubs a NETPARAM too, yet a hub is expected with an empty "net", because the
  // listing does not ask hubs for that value.
  out["net"] = hub ? "" : "tcp:5000";
  out["status"] = 1;
  out["vid"] = 0x046d;
  out["pid"] = 0x4001;
  out["rev"] = 0x0111;
  out["serial"] = name + "-serial";
  out["class"] = hub ? "09" : "03";
  out["children"] = std::move(children);
  out["shared"] = shared;
  out["sharedWith"] = "bench-7";
  return out;
}

// A handle with its top bit set: the page sees it negative.
constexpr std::uint64_t kHighHandle = 0x8000000000000005ULL;
// 0x8000000000000005 turns into -9223372036854775803, so a lossy conversion anywhere between the
// page and the SDK would show up in the tests.
constexpr std::int64_t kHighPtr = static_cast<std::int64_t>(kHighHandle);

// Six devices, three of them hubs, nested four deep under the root, with a plain device after the
// nested branch, so that the walk has to come back up correctly.
Json tree() {
  return Json::array(
      {scripted(100, "Root Hub", true,
                {scripted(101, "Keyboard", false),
                 scripted(102, "Inner Hub", true, {scripted(103, "Deep Hub", true, {scripted(104, "Meter", false)})})}),
       scripted(kHighHandle, "Scanner", false)});
}

Json listed_tree() {
  return Json::array(
      {listed(100, "Root Hub", true,
              {listed(101, "Keyboard", false),
               listed(102, "Inner Hub", true, {listed(103, "Deep Hub", true, {listed(104, "Meter", false)})})}),
       listed(kHighPtr, "Scanner", false)});
}

TEST_F(DeviceCommandsTest, ListsTheHubTreeOfTheEnumeration) {
  devices_.script({{"local", tree()}});
  EXPECT_EQ(call("ung_create_enum_usb", {{"logContext", {{"trace_id", "t-enum"}}}}), ok(true));
  EXPECT_EQ(diagnostics(6), std::vector<std::string>{"UNG SDK ServerCreateEnumUsbDev result=true serverHandle=4096 "
                                                     "elapsedMs=0"});
  // The trace id given in the command's logContext has to reach the diagnostic record as well.
  EXPECT_EQ(host_.records("native.ung.diagnostic.6")[0]["trace_id"], "t-enum");
  // The first handle is that of the local enumeration; the second stays 0 throughout these tests.
  EXPECT_EQ(handles(), (Handles{kServer, 0}));
  EXPECT_EQ(started("ung_create_enum_usb"), 1u);

  const Json answer = call("ung_list_usb_device");
  EXPECT_EQ(core::to_json_text(answer), core::to_json_text(ok(listed_tree())));
  // The system keeps 15 bytes of a thread name, so "ung_list_usb_device" is cut after "de". The
  // SDK was thus called on a thread named after the command.
  EXPECT_EQ(fake_.last_thread_name(), "ung_list_usb_de");
  // A query: no start record; the completion carries the whole tree.
  EXPECT_EQ(started("ung_list_usb_device"), 0u);
  EXPECT_EQ(completion("ung_list_usb_device")["result"], RecordJson::parse(answer["ok"].dump()));

  // Per device one name and eight values (nine, and the sharing question,
  // for a device that is not a hub); per hub level the closing lookup.
  EXPECT_EQ(fake_.calls("ServerGetUsbDevName"), 6);
  // The hubs are 100, 102 and 103. The ninth value of the other three devices is NETPARAM, which
  // makes 24 + 27 = 51 questions.
  EXPECT_EQ(fake_.calls("ServerGetUsbDevValueByName"), 3 * 8 + 3 * 9);
  EXPECT_EQ(fake_.calls("ServerUsbDevIsShared"), 3);
  EXPECT_EQ(fake_.calls("ServerUsbDevIsHub"), 6);
  // Ten lookups: one for each of the six devices, and one that fails for each of the four levels
  // (4096, 100, 102 and 103). A hub's children are walked to their end before the next index of
  // its parent is tried.
  EXPECT_EQ(devices_.arguments("ServerGetUsbDevFromHub"),
            "(4096,4096,0);(4096,100,0);(4096,100,1);(4096,102,0);(4096,103,0);(4096,103,1);(4096,102,1);"
            "(4096,100,2);(4096,4096,1);(4096,4096,2)");
}

TEST_F(DeviceCommandsTest, ReadsEachDeviceInTheSdksOrder) {
  devices_.script({{"local", {scripted(11, "Hub", true, {scripted(12, "Pen", false)})}}});
  ASSERT_EQ(call("ung_create_enum_usb"), ok(true));
  ASSERT_EQ(call("ung_list_usb_device")["ok"].size(), 1u);
  // The trailing "empty" also checks that each question is asked with a cleared output VARIANT, so
  // that no value is carried over from the one before.
  auto key = [](std::uint64_t device, const char* name) {
    return "(4096," + std::to_string(device) + ",bstr:\"" + name + "\",empty)";
  };
  // The hub's subtree comes between its serial number and its partner.
  EXPECT_EQ(devices_.arguments("ServerGetUsbDevValueByName"),
            key(11, "USBCLASS") + ";" + key(11, "NICK") + ";" + key(11, "STATUS") + ";" + key(11, "PID") + ";" +
                key(11, "VID") + ";" + key(11, "REV") + ";" + key(11, "SERIAL") + ";" + key(12, "USBCLASS") + ";" +
                key(12, "NICK") + ";" + key(12, "STATUS") + ";" + key(12, "PID") + ";" + key(12, "VID") + ";" +
                key(12, "REV") + ";" + key(12, "SERIAL") + ";" + key(12, "NETPARAM") + ";" + key(12, "SHARED_WITH") +
                ";" + key(11, "SHARED_WITH"));
}

TEST_F(DeviceCommandsTest, UnreadableValuesTakeTheirDefaults) {
  // No "hub" member is scripted, so the device counts as a plain one and is asked for its NETPARAM
  // and its sharing too.
  Json odd = {{"handle", 21},
              {"name", bstr_units({0x50, 0x65, 0x6e}, false)},  // written, yet answered false
              {"values",
               {{"STATUS", {{"ui2", 3}}},                       // wrong kind
                {"PID", "12"},                                  // wrong kind
                {"VID", {{"ui2", 5}, {"ok", false}}},           // the answer counts for numbers
                {"USBCLASS", bstr_units({0x30, 0x33}, false)},  // but not for texts
                {"NICK", bstr_units({0x41, 0xD800, 0x42})},     // an unpaired surrogate
                {"SHARED_WITH", {{"i4", 7}}}}}};                // REV, SERIAL, NETPARAM absent
  // The right kind with a plausible number, but the call answers false: the 4 has to be ignored
  // and the status be -1.
  Json failed_status = {{"handle", 22}, {"values", {{"STATUS", {{"i4", 4}, {"ok", false}}}}}};
  devices_.script({{"local", {odd, failed_status}}});
  ASSERT_EQ(call("ung_create_enum_usb"), ok(true));

  // Starts from a full record and blanks it: texts become empty, the status -1 and the three ids
  // 0. The status differs from the ids because 0 is a status the SDK could report.
  auto defaults = [](std::int64_t ptr) {
    Json out = listed(ptr, "", false);
    for (const char* key : {"nickname", "net", "serial", "class", "sharedWith"}) out[key] = "";
    out["status"] = -1;
    out["vid"] = out["pid"] = out["rev"] = 0;
    return out;
  };
  Json first = defaults(21);
  first["name"] = "Pen";
  // The unpaired surrogate comes out as U+FFFD, which is EF BF BD in UTF-8. The literal is split
  // because a B right after \xBD would be read as part of the hex escape.
  first["nickname"] =
      "A\xEF\xBF\xBD"
      "B";
  first["class"] = "03";
  EXPECT_EQ(call("ung_list_usb_device"), ok(Json::array({first, defaults(22)})));
}

TEST_F(DeviceCommandsTest, TheEnumerationIsKeptUntilRemoved) {
  ASSERT_EQ(call("ung_create_enum_usb"), ok(true));
  // The second create answers true from the handle already held; the call count below shows that
  // the SDK was asked only once.
  EXPECT_EQ(call("ung_create_enum_usb"), ok(true));
  EXPECT_EQ(diagnostics(5), std::vector<std::string>{"UNG Invoke Create Usb Server skipped existing 4096"});
  EXPECT_EQ(fake_.calls("ServerCreateEnumUsbDev"), 1);

  EXPECT_EQ(call("ung_remove_enum_usb"), ok(nullptr));
  EXPECT_EQ(diagnostics(8), std::vector<std::string>{"UNG SDK ServerRemoveEnumUsbDev result=true serverHandle=4096 "
                                                     "elapsedMs=0"});
  // With nothing held, removal still answers as a success and only writes the "skipped empty"
  // line, without going to the SDK again.
  EXPECT_EQ(call("ung_remove_enum_usb"), ok(nullptr));
  EXPECT_EQ(diagnostics(7), std::vector<std::string>{"UNG Invoke Remove Usb Server skipped empty"});
  EXPECT_EQ(fake_.calls("ServerRemoveEnumUsbDev"), 1);
  EXPECT_EQ(handles(), (Handles{0, 0}));
  // The start record is written for the skipped removal too, hence two.
  EXPECT_EQ(started("ung_remove_enum_usb"), 2u);
}

TEST_F(DeviceCommandsTest, SdkRefusalsAnswerFalseOrStillClearTheHandle) {
  fake_.set_result("ServerCreateEnumUsbDev", false);
  EXPECT_EQ(call("ung_create_enum_usb"), ok(false));
  // The fake's enter refuses before the handle is written, so the line shows the 0 the host passed
  // in.
  EXPECT_EQ(diagnostics(6), std::vector<std::string>{"UNG SDK ServerCreateEnumUsbDev result=false serverHandle=0 "
                                                     "elapsedMs=0"});
  EXPECT_EQ(handles(), (Handles{0, 0}));
  const RecordJson refused = completion("ung_create_enum_usb");
  // The page gets a plain false, while the completion record files the same call as failed, with
  // an error code and at error level.
  EXPECT_EQ(refused["outcome"], "failed");
  EXPECT_EQ(refused["errorCode"], "native_result_false");
  EXPECT_EQ(host_.records("native.ung_create_enum_usb.finished")[0]["level"], "error");

  // Removal refused by the SDK: the host forgets the handle all the same.
  fake_.set_result("ServerCreateEnumUsbDev", true);
  ASSERT_EQ(call("ung_create_enum_usb"), ok(true));
  fake_.set_result("ServerRemoveEnumUsbDev", false);
  EXPECT_EQ(call("ung_remove_enum_usb"), ok(nullptr));
  EXPECT_EQ(diagnostics(8), std::vector<std::string>{"UNG SDK ServerRemoveEnumUsbDev result=false serverHandle=4096 "
                                                     "elapsedMs=0"});
  EXPECT_EQ(handles(), (Handles{0, 0}));
  EXPECT_EQ(call("ung_create_enum_usb"), ok(true));
  // One refused create, one before the removal and one after it. The last would have been skipped
  // had the host kept the handle that the SDK refused to remove.
  EXPECT_EQ(fake_.calls("ServerCreateEnumUsbDev"), 3);
}

TEST_F(DeviceCommandsTest, WithoutAnEnumerationTheSdkGetsHandleZero) {
  // The tree is there, but the fake refuses server handle 0, so the empty list below comes from
  // the SDK's answer and not from an empty script.
  devices_.script({{"local", tree()}});
  EXPECT_EQ(call("ung_list_usb_device"), ok(Json::array()));
  // The root level is asked with the server handle in both places, so both are 0, and the first
  // refusal ends the walk.
  EXPECT_EQ(devices_.arguments("ServerGetUsbDevFromHub"), "(0,0,0)");

  EXPECT_EQ(call("ung_server_share_usb", {{"devPtr", 101}}), ok(false));
  // The three texts go out as BSTR VARIANTs with a null pointer, not as empty VARIANTs, and the
  // numbers between them as 0.
  EXPECT_EQ(devices_.arguments("ServerShareUsbDev"), "(0,101,bstr:null,bstr:null,0,bstr:null,0,0)");
  EXPECT_EQ(diagnostics(10), std::vector<std::string>{"UNG SDK ServerShareUsbDev result=false serverHandle=0 "
                                                      "deviceHandle=101 elapsedMs=0"});
}

TEST_F(DeviceCommandsTest, SharesAndUnsharesTheListedDevice) {
  devices_.script({{"local", tree()}});
  ASSERT_EQ(call("ung_create_enum_usb"), ok(true));
  const Json listing = call("ung_list_usb_device");
  // Takes the pointer from the listing, as the page does, so the whole round trip of a handle with
  // its top bit set is covered.
  const std::int64_t scanner = listing["ok"][1]["ptr"].get<std::int64_t>();
  ASSERT_EQ(scanner, kHighPtr);

  EXPECT_EQ(call("ung_server_share_usb", {{"devPtr", scanner}, {"logContext", {{"trace_id", "t-share"}}}}), ok(true));
  // The SDK has to get the unsigned handle back, while the diagnostic lines below print the same
  // bits as the page's negative number.
  EXPECT_EQ(devices_.arguments("ServerShareUsbDev"),
            "(4096," + std::to_string(kHighHandle) + ",bstr:null,bstr:null,0,bstr:null,0,0)");
  EXPECT_EQ(diagnostics(9), std::vector<std::string>{"UNG ServerShareUsb start " + std::to_string(kHighPtr)});
  EXPECT_EQ(diagnostics(10), std::vector<std::string>{"UNG SDK ServerShareUsbDev result=true serverHandle=4096 "
                                                      "deviceHandle=" +
                                                      std::to_string(kHighPtr) + " elapsedMs=0"});
  EXPECT_EQ(host_.records("native.ung.diagnostic.9")[0]["trace_id"], "t-share");
  EXPECT_EQ(started("ung_server_share_usb"), 1u);
  EXPECT_EQ(completion("ung_server_share_usb")["outcome"], "success");

  Json shared = listed_tree();
  // Only the flag of the second top-level device, the scanner, may change; the rest of the tree
  // has to stay equal.
  shared[1]["shared"] = true;
  EXPECT_EQ(call("ung_list_usb_device"), ok(shared));

  EXPECT_EQ(call("ung_server_unshare_usb", {{"devPtr", scanner}}), ok(true));
  EXPECT_EQ(devices_.arguments("ServerUnshareUsbDev"), "(4096," + std::to_string(kHighHandle) + ")");
  EXPECT_EQ(diagnostics(11), std::vector<std::string>{"UNG ServerStopShareUsb start " + std::to_string(kHighPtr)});
  EXPECT_EQ(call("ung_list_usb_device"), ok(listed_tree()));

  // Not shared any more: the SDK's false is the answer, not an error.
  EXPECT_EQ(call("ung_server_unshare_usb", {{"devPtr", scanner}}), ok(false));
  // Both unshare calls are in the list, in order, because the test's records pile up; the second
  // one shows the SDK's false.
  EXPECT_EQ(diagnostics(12),
            (std::vector<std::string>{"UNG SDK ServerUnshareUsbDev result=true serverHandle=4096 deviceHandle=" +
                                          std::to_string(kHighPtr) + " elapsedMs=0",
                                      "UNG SDK ServerUnshareUsbDev result=false serverHandle=4096 deviceHandle=" +
                                          std::to_string(kHighPtr) + " elapsedMs=0"}));
  const auto finished = host_.records("native.ung_server_unshare_usb.finished");
  ASSERT_EQ(finished.size(), 2u);
  // Index 1 is the second unshare. Its answer to the page is an ordinary false, but the completion
  // record still carries the error code.
  EXPECT_EQ(RecordJson::parse(finished[1]["details_json"].get<std::string>())["errorCode"], "native_result_false");
}

TEST_F(DeviceCommandsTest, AMalformedDevPtrNeverReachesTheCommand) {
  // The first number is 2^63, one more than a signed 64-bit pointer can hold; then come a
  // fraction, a number given as text and a missing member.
  for (const Json& args :
       {Json{{"devPtr", 9223372036854775808ULL}}, Json{{"devPtr", 1.5}}, Json{{"devPtr", "5"}}, Json::object()}) {
    SCOPED_TRACE(args.dump());
    for (const char* command : {"ung_server_share_usb", "ung_server_unshare_usb"}) {
      const Json answer = call(command, args);
      ASSERT_TRUE(answer.contains("err") && answer["err"].is_string()) << answer;
      EXPECT_NE(answer["err"].get<std::string>().find("devPtr"), std::string::npos) << answer;
      // Without a start record, and without the "start" lines checked after the loop, the bad
      // argument was turned down before the command's own work began.
      EXPECT_EQ(started(command), 0u);
    }
  }
  EXPECT_TRUE(diagnostics(9).empty());
  EXPECT_TRUE(diagnostics(11).empty());
}

TEST_F(DeviceCommandsTest, ACreateThatAnswersLateStillKeepsItsEnumeration) {
  call_past_its_time("ung_create_enum_usb", Json::object(), "ServerCreateEnumUsbDev");
  // The command had already answered when the SDK's handle came in, yet the handle is kept, so the
  // host still knows of the enumeration.
  EXPECT_EQ(handles(), (Handles{kServer, 0}));
  EXPECT_EQ(diagnostics(6).size(), 1u);
  // The overrun leaves a restart required, so even the removal is refused and the handle stays
  // held.
  EXPECT_EQ(failure_text(call("ung_remove_enum_usb")), "UNG_RESTART_REQUIRED");
  EXPECT_EQ(handles(), (Handles{kServer, 0}));
}

// A chain of `count` hubs, each the only device of the one before.
Json hub_chain(std::uint64_t first, int count) {
  Json chain = Json::array();
  // Built from the inside out: with `first` 200 and `count` 3, hub 202 is wrapped by 201 and that
  // by 200, so handles grow with the depth.
  for (int level = count - 1; level >= 0; --level) {
    chain = Json::array({scripted(first + static_cast<std::uint64_t>(level), "Hub", true, chain)});
  }
  return chain;
}

TEST_F(DeviceCommandsTest, ATreeTheSdkNeverEndsFailsTheListing) {
  // One enumeration serves all the cases, because a new script replaces the devices but leaves the
  // host's handle as it is.
  ASSERT_EQ(call("ung_create_enum_usb"), ok(true));
  // The first two cases would send a walk round in circles, since the fake answers a repeated
  // handle with the same children. The endless root hub gives a new handle at each index, so only
  // the limit on the number of devices stops it.
  const struct {
    const char* what;
    Json script;
    std::string failure;
  } cases[] = {
      {"a hub listed as its own child",
       {{"local", {scripted(11, "Hub", true, {scripted(11, "Hub", true)})}}},
       "USB device tree lists device 11 twice"},
      {"the root hub listed on itself",
       {{"local", {scripted(kServer, "Root", true)}}},
       "USB device tree lists device 4096 twice"},
      {"a device listed on two hubs",
       {{"local", {scripted(11, "Hub", true, {scripted(12, "Pen", false)}), scripted(12, "Pen", false)}}},
       "USB device tree lists device 12 twice"},
      {"hubs nested deeper than sixteen levels",
       {{"local", hub_chain(200, 17)}},
       "USB device tree nests hubs deeper than 16 levels"},
      {"a device at every index", {{"localEveryIndex", 50000}}, "USB device tree lists more than 4096 devices"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    devices_.script(each.script);
    EXPECT_EQ(failure_text(call("ung_list_usb_device")), each.failure);
  }
  // A failed listing does not cost the host its enumeration.
  EXPECT_EQ(handles(), (Handles{kServer, 0}));

  // Sixteen levels are listed whole.
  devices_.script({{"local", hub_chain(200, 16)}});
  const Json deepest = call("ung_list_usb_device");
  // Falls back to an empty array, so that a failed listing is reported by the size check below and
  // does not throw here.
  Json level = deepest.value("ok", Json::array());
  for (int depth = 0; depth < 16; ++depth) {
    ASSERT_EQ(level.size(), 1u) << depth;
    level = level[0]["children"];
  }
  // Sixteen steps down, the innermost hub is reached and has no children, so the chain was neither
  // cut short nor extended.
  EXPECT_EQ(level, Json::array());
}

TEST_F(DeviceCommandsTest, AListingStopsOnceItsCommandHasAnswered) {
  devices_.script({{"localEveryIndex", 50000}});
  ASSERT_EQ(call("ung_create_enum_usb"), ok(true));
  // The first device's question hangs past the wait; then the SDK goes on.
  call_past_its_time("ung_list_usb_device", Json::object(), "ServerUsbDevIsHub");
  // Only index 0 was looked up. A walk that went on after the late answer would have asked for
  // index 1 and further, up to the limit on devices.
  EXPECT_EQ(fake_.calls("ServerGetUsbDevFromHub"), 1);
  EXPECT_EQ(fake_.calls("ServerUsbDevIsHub"), 1);
}

class NoLibraryTest : public DeviceCommandsTest {
 protected:
  // Set in the constructor because the fixture's set-up runs after it. The fake stays reachable
  // through fake_, which is how the tests can show that no call got to it.
  NoLibraryTest() { load_in_set_up_ = false; }
};

TEST_F(NoLibraryTest, LocalCommandsAnswerWithoutTheSdk) {
  EXPECT_EQ(call("ung_create_enum_usb"), ok(false));
  EXPECT_EQ(completion("ung_create_enum_usb")["errorCode"], "native_result_false");
  EXPECT_EQ(call("ung_list_usb_device"), ok(Json::array()));
  EXPECT_EQ(call("ung_server_share_usb", {{"devPtr", -1}}), ok(false));
  EXPECT_EQ(diagnostics(9), std::vector<std::string>{"UNG ServerShareUsb start -1"});
  EXPECT_EQ(call("ung_server_unshare_usb", {{"devPtr", 3}}), ok(false));
  // No enumeration can be created without the library, so the handle 5 is put in place directly;
  // removal has to forget it even though there is no SDK to tell.
  hold_handles({5, 0});
  EXPECT_EQ(call("ung_remove_enum_usb"), ok(nullptr));
  EXPECT_EQ(handles(), (Handles{0, 0}));
  for (int number : {6, 7, 8, 10, 12}) EXPECT_TRUE(diagnostics(number).empty()) << number;
  EXPECT_EQ(fake_.call_log(), "");
}

class MissingExportsTest : public DeviceCommandsTest {
 protected:
  // Everything else of the fixture stays the same; only the build of the fake that gets loaded
  // differs.
  MissingExportsTest() : DeviceCommandsTest(fake_sdk_with_gaps_path()) {}
};

TEST_F(MissingExportsTest, AListingThatMeetsAMissingExportFailsWhole) {
  // Hubs alone never ask whether they are shared.
  devices_.script({{"local", {scripted(100, "Root Hub", true, {scripted(102, "Inner Hub", true)})}}});
  // The enumeration can still be created, since the export for it is in both builds; a missing
  // export matters only once a command needs it.
  ASSERT_EQ(call("ung_create_enum_usb"), ok(true));
  EXPECT_EQ(call("ung_list_usb_device")["ok"].size(), 1u);

  devices_.script({{"local", {scripted(100, "Root Hub", true, {scripted(101, "Keyboard", false)})}}});
  // One plain device is enough to need the missing export. The whole listing then fails, and the
  // hub that was already read is not handed out as a partial result.
  EXPECT_EQ(failure_text(call("ung_list_usb_device")), "load ServerUsbDevIsShared failed: GetProcAddress failed");
  EXPECT_EQ(handles(), (Handles{kServer, 0}));

  EXPECT_EQ(failure_text(call("ung_server_unshare_usb", {{"devPtr", 101}})),
            "load ServerUnshareUsbDev failed: GetProcAddress failed");
  EXPECT_EQ(diagnostics(11), std::vector<std::string>{"UNG ServerStopShareUsb start 101"});
  EXPECT_TRUE(diagnostics(12).empty());
}

TEST_F(DeviceCommandsTest, LocalCommandsAreRefusedOnceARestartIsRequired) {
  ASSERT_EQ(call("ung_create_enum_usb"), ok(true));
  ASSERT_EQ(call("ung_require_restart"), ok(nullptr));
  // Taken after the create, so that the comparison below shows whether any of the refused commands
  // reached the SDK.
  const std::string log = fake_.call_log();
  for (const auto& [command, args] :
       {std::pair{"ung_create_enum_usb", Json::object()}, std::pair{"ung_list_usb_device", Json::object()},
        std::pair{"ung_remove_enum_usb", Json::object()}, std::pair{"ung_server_share_usb", Json{{"devPtr", 1}}},
        std::pair{"ung_server_unshare_usb", Json{{"devPtr", 1}}}}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(failure_text(call(command, args)), "UNG_RESTART_REQUIRED");
  }
  EXPECT_EQ(fake_.call_log(), log);
  EXPECT_EQ(handles(), (Handles{kServer, 0}));
  for (int number : {5, 7, 8, 9, 11}) EXPECT_TRUE(diagnostics(number).empty()) << number;
}

}  // namespace
}  // namespace tarvelix::usb::test

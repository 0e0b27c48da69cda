// Remote devices through the commands, with a fake server at 127.0.0.1:
// discovery and its listing with both value readers, attachment by the
// listed index, device state, missing exports and the restart latch.

#include "device_commands_fixture.h"

namespace tarvelix::usb::test {
namespace {

// Drives the remote commands end to end: each test scripts what the fake SDK holds, sends commands
// by name, then compares four views, which are the answer, the SDK call log, the host records and
// the held handles. Discovery stores an enumeration handle that the later commands pass to the SDK
// with a device index, so most tests discover first. The scripts can be replaced in mid-test, and
// a held handle then addresses the new device list. Two derived fixtures repeat parts of this with
// no library loaded and with a library that lacks some exports.
constexpr std::uint64_t kRemote = 7001;  // the fake server's enumeration handle

// Builds one device's scripted values. The text values are plain strings, while the numbers are
// wrapped in a ui2 tag that sets the kind the fake answers with. SHARED_WITH, PID and REV are
// fixed, and remote() below repeats them, so change both together.
Json values(const std::string& name, int vid) {
  return Json{{"NAME", name},          {"NICK", name + "-nick"}, {"SHARED_WITH", "desk-2"},
              {"VID", {{"ui2", vid}}}, {"PID", {{"ui2", 0x22}}}, {"REV", {{"ui2", 0x0100}}}};
}

// Device 0 waits to be attached; device 1 is connected (state 2), and its
// values come from the connected-device reader only.
Json server() {
  // The decoy values make a wrong choice visible: a listing that read device 1 through the plain
  // reader would show Stale and 0x99 instead of Camera and 0x20. The third entry has values too,
  // but its STATUS of -1 must end the walk before they are read.
  return Json{{"handle", kRemote},
              {"devices",
               {{{"state", 0}, {"host", "bench-host"}, {"net", "tcp:33000"}, {"values", values("Printer", 0x10)}},
                {{"state", 2},
                 {"host", "this-host"},
                 {"net", "tcp:33001"},
                 {"values", values("Stale", 0x99)},
                 {"connected", values("Camera", 0x20)}},
                {{"status", {{"i4", -1}}}, {"values", values("Never listed", 1)}}}}};
}

// The row the listing is expected to give for one device built by values(). stateQueryOk starts as
// true, and a test for a failed state query overwrites it. The discovery test compares these rows
// as serialized text, not by value.
Json remote(int index, const std::string& name, int vid, int state, const std::string& host, const std::string& net) {
  Json out = Json::object();
  out["index"] = index;
  out["name"] = name;
  out["nickname"] = name + "-nick";
  out["net"] = net;
  out["stateQueryOk"] = true;
  out["state"] = state;
  out["host"] = host;
  out["sharedWith"] = "desk-2";
  out["vid"] = vid;
  out["pid"] = 0x22;
  out["rev"] = 0x0100;
  return out;
}

// The expected answer of the state command. The local and the server half each have their own
// success flag, because either query can fail, or the server one be left out, without turning the
// answer into an error.
Json state_answer(bool local_ok, int local_state, const std::string& local_host, bool server_ok, int server_state,
                  const std::string& server_host) {
  Json out = Json::object();
  out["localQueryOk"] = local_ok;
  out["localState"] = local_state;
  out["localHost"] = local_host;
  out["serverQueryOk"] = server_ok;
  out["serverState"] = server_state;
  out["serverHost"] = server_host;
  return out;
}

// Shared base of the remote tests. Its set-up scripts a server but does not enumerate, so the
// remote handle stays 0 until a test calls discover().
class RemoteDevicesTest : public DeviceCommandsTest {
 protected:
  explicit RemoteDevicesTest(std::filesystem::path library = fake_sdk_path())
      : DeviceCommandsTest(std::move(library)) {}

  void SetUp() override {
    DeviceCommandsTest::SetUp();
    devices_.script({{"servers", {{"127.0.0.1", server()}}}});
  }
  Json discover() { return call("ung_create_remote_enum_usb", {{"remoteIp", "127.0.0.1"}, {"timeoutMs", 2500}}); }
  // Collects the details of every host record with the given diagnostic number. details_json is a
  // string that itself holds JSON, hence the second parse. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  std::vector<RecordJson> observations(int number) const {
    std::vector<RecordJson> out;
    for (const auto& row : host_.records("native.ung.diagnostic." + std::to_string(number))) {
      EXPECT_EQ(row["module"], "native");
      EXPECT_EQ(row["message"], "Native query observation");
      out.push_back(RecordJson::parse(row["details_json"].get<std::string>()));
    }
    return out;
  }
};

TEST_F(RemoteDevicesTest, DiscoversTheDevicesOfTheServer) {
  EXPECT_EQ(discover(), ok(true));
  EXPECT_EQ(devices_.arguments("ClientEnumAvailRemoteDevOnServerTimeout"), "(bstr:\"127.0.0.1\",0,2500)");
  EXPECT_EQ(diagnostics(13), std::vector<std::string>{"UNG SDK ClientEnumAvailRemoteDevOnServerTimeout result=true "
                                                      "remoteIp=127.0.0.1 timeoutMs=2500 remoteHandle=7001 "
                                                      "elapsedMs=0"});
  // Discovery fills only the second handle; the first stays 0.
  EXPECT_EQ(handles(), (Handles{0, kRemote}));
  EXPECT_EQ(started("ung_create_remote_enum_usb"), 1u);

  const Json answer = call("ung_list_remote_device");
  EXPECT_EQ(core::to_json_text(answer),
            core::to_json_text(ok(Json::array({remote(0, "Printer", 0x10, 0, "bench-host", "tcp:33000"),
                                               remote(1, "Camera", 0x20, 2, "this-host", "tcp:33001")}))));
  // The listing writes no started record, unlike discovery, but its completion record carries the
  // full result.
  EXPECT_EQ(started("ung_list_remote_device"), 0u);
  EXPECT_EQ(completion("ung_list_remote_device")["result"], RecordJson::parse(answer["ok"].dump()));
  EXPECT_EQ(observations(18), (std::vector<RecordJson>{RecordJson{{"deviceCount", 2}}}));
  // The command name cut to its first 15 characters, the longest thread name Linux holds.
  EXPECT_EQ(fake_.last_thread_name(), "ung_list_remote");

  // Per device: STATUS, the state, the network settings, six values; the
  // walk stops at the negative STATUS of index 2.
  EXPECT_EQ(fake_.calls("ClientGetRemoteDevValueByName"), 3 + 6);
  // Only the six values of device 1 come from this reader. Its STATUS is still read through the
  // plain one, so the three STATUS reads there cover indexes 0, 1 and 2.
  EXPECT_EQ(fake_.calls("ClientGetConnectedDevValueByName"), 6);
  EXPECT_EQ(fake_.calls("ClientGetStateRemoteDev"), 2);
  EXPECT_EQ(fake_.calls("ClientGetRemoteDevNetSettings"), 2);
  // Formats one logged reader call: the handle, the index, the value name and the empty variant
  // passed in.
  auto key = [](int index, const char* name) {
    return "(7001," + std::to_string(index) + ",bstr:\"" + name + "\",empty)";
  };
  EXPECT_EQ(devices_.arguments("ClientGetConnectedDevValueByName"), key(1, "PID") + ";" + key(1, "VID") + ";" +
                                                                        key(1, "REV") + ";" + key(1, "NAME") + ";" +
                                                                        key(1, "NICK") + ";" + key(1, "SHARED_WITH"));
  // Index 2 is missing here: STATUS is read before the state, so the end of the list costs no
  // state query.
  EXPECT_EQ(devices_.arguments("ClientGetStateRemoteDev"), "(7001,0,0,empty);(7001,1,0,empty)");
}

// A value of the wrong kind must not fail the listing. Numbers fall back to 0 and the device keeps
// its row, while an unusable STATUS ends the walk.
TEST_F(RemoteDevicesTest, ValuesOfTheWrongKindTakeTheReadersDefaults) {
  Json odd_values = values("Odd", 0);
  // Text where a number belongs: the plain reader gives 0 and reports the variant in diagnostic
  // 16.
  odd_values["VID"] = "not a number";
  odd_values["NAME"] = {{"units", {0x4f}}, {"ok", false}};  // a listed device's text counts anyway
  Json odd_connected = values("Odd", 0);
  // An i4 is not accepted for VID either, so 5 becomes 0. The connected-device reader does so
  // without a diagnostic, which is why only one record is expected under 16.
  odd_connected["VID"] = {{"i4", 5}};
  odd_connected["NAME"] = {{"units", {0x4f}}, {"ok", false}};  // a connected one's does not
  // The third entry's STATUS is 3, which is not negative, but it comes as an i2. The reader
  // rejects that kind, so the walk ends there and two devices are listed.
  Json devices = {
      {{"state", 0}, {"stateOk", false}, {"values", odd_values}},
      {{"state", 2}, {"connected", odd_connected}},
      {{"status", {{"i2", 3}}}},
  };
  devices_.script({{"servers", {{"127.0.0.1", {{"handle", kRemote}, {"devices", devices}}}}}});
  ASSERT_EQ(discover(), ok(true));

  // The single unit 0x4f is the letter O, so the first name is "O" although the read reported
  // failure. The same value on the connected device gives an empty name.
  Json first = remote(0, "O", 0, 0, "", "");
  first["nickname"] = "Odd-nick";
  // A failed state query is reported in the row and does not drop the device.
  first["stateQueryOk"] = false;
  Json second = remote(1, "", 0, 2, "", "");
  second["nickname"] = "Odd-nick";
  EXPECT_EQ(call("ung_list_remote_device"), ok(Json::array({first, second})));
  EXPECT_EQ(diagnostics(16),
            std::vector<std::string>{"get_remote_device_uint_value VID error VARIANT {\n  vt: VT_BSTR,\n  value: "
                                     "\"not a number\"\n}"});
  EXPECT_EQ(diagnostics(15),
            std::vector<std::string>{"get_remote_device_int_value STATUS error VARIANT {\n  vt: 2\n}"});
}

// Follows the handle through a failed discovery, a listing without one, a replacement and a
// removal.
TEST_F(RemoteDevicesTest, EnumerationLifeCycle) {
  // An address no server answers at: false, and no handle.
  EXPECT_EQ(call("ung_create_remote_enum_usb", {{"remoteIp", ""}, {"timeoutMs", 0}}), ok(false));
  EXPECT_EQ(devices_.arguments("ClientEnumAvailRemoteDevOnServerTimeout"), "(bstr:null,0,0)");
  EXPECT_EQ(diagnostics(13), std::vector<std::string>{"UNG SDK ClientEnumAvailRemoteDevOnServerTimeout result=false "
                                                      "remoteIp= timeoutMs=0 remoteHandle=0 elapsedMs=0"});
  // A false from the SDK is a normal answer to the caller, not an err, but the completion record
  // still marks it with an error code.
  EXPECT_EQ(completion("ung_create_remote_enum_usb")["errorCode"], "native_result_false");

  // Before any enumeration the listing asks the SDK with handle 0.
  EXPECT_EQ(call("ung_list_remote_device"), ok(Json::array()));
  EXPECT_EQ(devices_.arguments("ClientGetRemoteDevValueByName"), "(0,0,bstr:\"STATUS\",empty)");
  EXPECT_EQ(observations(18), (std::vector<RecordJson>{RecordJson{{"deviceCount", 0}}}));

  // A second discovery replaces the handle without removing the first.
  ASSERT_EQ(discover(), ok(true));
  // The same address now answers with handle 7002, so the second discovery shows which handle is
  // kept.
  devices_.script({{"servers", {{"127.0.0.1", {{"handle", 7002}, {"devices", Json::array()}}}}}});
  ASSERT_EQ(discover(), ok(true));
  EXPECT_EQ(handles(), (Handles{0, 7002}));
  EXPECT_EQ(fake_.calls("ClientRemoveEnumOfRemoteDev"), 0);

  // The handle is dropped even when the SDK refuses the removal, and the command answers null
  // either way; only diagnostic 14 shows the false.
  fake_.set_result("ClientRemoveEnumOfRemoteDev", false);
  EXPECT_EQ(call("ung_remove_remote_enum_usb"), ok(nullptr));
  EXPECT_EQ(diagnostics(14), std::vector<std::string>{"UNG SDK ClientRemoveEnumOfRemoteDev result=false "
                                                      "remoteHandle=7002 elapsedMs=0"});
  EXPECT_EQ(handles(), (Handles{0, 0}));
  // With handle 0 there is nothing to remove: the SDK is not called again, so the call count and
  // the number of records both stay at 1.
  EXPECT_EQ(call("ung_remove_remote_enum_usb"), ok(nullptr));
  EXPECT_EQ(fake_.calls("ClientRemoveEnumOfRemoteDev"), 1);
  EXPECT_EQ(diagnostics(14).size(), 1u);
}

// Arguments are checked before the command starts, so a bad one leaves neither a started record
// nor an SDK call.
TEST_F(RemoteDevicesTest, AMalformedArgumentNeverReachesTheCommand) {
  struct Case {
    std::string command;
    Json args;
    std::string key;
  };
  // 2147483648 is one above the largest 32-bit signed value, and 1e2 is refused as a
  // floating-point number although it equals 100. The null is a marker for the loop below, which
  // leaves the index out instead of sending null.
  const Json bad_numbers[] = {2147483648LL, 1.5, 1e2, "1", nullptr};
  // The time limit is an unsigned 32-bit number: -1 is below its range, and 4294967296, which is 2
  // to the power 32, is one above it.
  std::vector<Case> cases = {
      {"ung_create_remote_enum_usb", {{"remoteIp", "127.0.0.1"}, {"timeoutMs", -1}}, "timeoutMs"},
      {"ung_create_remote_enum_usb", {{"remoteIp", "127.0.0.1"}, {"timeoutMs", 4294967296LL}}, "timeoutMs"},
      {"ung_create_remote_enum_usb", {{"timeoutMs", 5}}, "remoteIp"}};
  for (const char* command : {"ung_add_share_device", "ung_connect_share_device", "ung_disconnect_share_device",
                              "ung_remove_share_device", "ung_get_remote_device_state"}) {
    for (const Json& bad : bad_numbers) {
      // includeServer is given to every command so that the state command, which takes it, can
      // fail only on its index.
      Json args = {{"includeServer", true}};
      if (!bad.is_null()) args["index"] = bad;
      cases.push_back({command, args, "index"});
    }
  }
  for (const auto& [command, args, key] : cases) {
    SCOPED_TRACE(command + " " + args.dump());
    const Json answer = call(command, args);
    ASSERT_TRUE(answer.contains("err") && answer["err"].is_string()) << answer;
    // The error must name the offending argument, so a refusal for some other reason does not
    // pass.
    EXPECT_NE(answer["err"].get<std::string>().find(key), std::string::npos) << answer;
    EXPECT_EQ(started(command), 0u);
  }
  EXPECT_EQ(fake_.call_log(), "");
}

// Walks one device through add, connect, disconnect and remove, using the index that the listing
// gave rather than a fixed one.
TEST_F(RemoteDevicesTest, AttachesAndDetachesTheListedDevice) {
  ASSERT_EQ(discover(), ok(true));
  const int printer = call("ung_list_remote_device")["ok"][0]["index"].get<int>();
  const Json context = {{"trace_id", "t-attach"}};

  EXPECT_EQ(call("ung_add_share_device", {{"index", printer}, {"logContext", context}}), ok(true));
  EXPECT_EQ(call("ung_connect_share_device", {{"index", printer}}), ok(true));
  EXPECT_EQ(devices_.arguments("ClientAddRemoteDev"), "(7001,0)");
  // The command takes only an index; auto-reconnect and the null password are supplied by the
  // command itself. Diagnostic 22 shows both, with the password described and not printed as a
  // value.
  EXPECT_EQ(devices_.arguments("ClientStartRemoteDev"), "(7001,0,1,bstr:null)");
  EXPECT_EQ(diagnostics(20), std::vector<std::string>{"UNG SDK ClientAddRemoteDev result=true remoteHandle=7001 "
                                                      "index=0 elapsedMs=0"});
  // The trace id from logContext must reach the diagnostic record, so that one request can be
  // followed through the log.
  EXPECT_EQ(host_.records("native.ung.diagnostic.20")[0]["trace_id"], "t-attach");
  EXPECT_EQ(diagnostics(22), std::vector<std::string>{"UNG SDK ClientStartRemoteDev result=true remoteHandle=7001 "
                                                      "index=0 autoReconnect=true password=empty-string elapsedMs=0"});
  // Connected now: the listing reads it through the connected-device reader.
  EXPECT_EQ(call("ung_list_remote_device")["ok"][0]["state"], 2);
  // The first listing read six values for device 1 here. In the second both devices are connected,
  // which adds twelve, for a total of 18.
  EXPECT_EQ(fake_.calls("ClientGetConnectedDevValueByName"), 6 + 12);

  EXPECT_EQ(call("ung_disconnect_share_device", {{"index", printer}}), ok(true));
  EXPECT_EQ(call("ung_remove_share_device", {{"index", printer}}), ok(true));
  EXPECT_EQ(diagnostics(23), std::vector<std::string>{"UNG SDK ClientStopRemoteDev result=true remoteHandle=7001 "
                                                      "index=0 elapsedMs=0"});
  EXPECT_EQ(diagnostics(21), std::vector<std::string>{"UNG SDK ClientRemoveRemoteDev result=true remoteHandle=7001 "
                                                      "index=0 elapsedMs=0"});
  EXPECT_EQ(call("ung_list_remote_device")["ok"][0]["state"], 0);
  for (const char* operation :
       {"ung_add_share_device", "ung_connect_share_device", "ung_disconnect_share_device", "ung_remove_share_device"}) {
    EXPECT_EQ(started(operation), 1u) << operation;
    EXPECT_EQ(completion(operation)["outcome"], "success") << operation;
  }
  // Attaching and detaching leave the enumeration alone, so the listed indexes stay usable.
  EXPECT_EQ(handles(), (Handles{0, kRemote}));
}

TEST_F(RemoteDevicesTest, AnIndexGoesToTheSdkUnchecked) {
  // No enumeration held: handle 0; the SDK's false is the answer.
  EXPECT_EQ(call("ung_add_share_device", {{"index", -1}}), ok(false));
  EXPECT_EQ(devices_.arguments("ClientAddRemoteDev"), "(0,-1)");
  EXPECT_EQ(diagnostics(20), std::vector<std::string>{"UNG SDK ClientAddRemoteDev result=false remoteHandle=0 "
                                                      "index=-1 elapsedMs=0"});
  const RecordJson refused = completion("ung_add_share_device");
  EXPECT_EQ(refused["errorCode"], "native_result_false");
  // The caller gets ok(false), but the finished record is logged at error level.
  EXPECT_EQ(host_.records("native.ung_add_share_device.finished")[0]["level"], "error");

  ASSERT_EQ(discover(), ok(true));
  // 2147483647 is the largest index that passes the argument check. It reaches the SDK as it is,
  // and the refusal comes from there.
  EXPECT_EQ(call("ung_connect_share_device", {{"index", 2147483647}}), ok(false));
  EXPECT_EQ(devices_.arguments("ClientStartRemoteDev"), "(7001,2147483647,1,bstr:null)");
}

// Covers a full answer, one without the server query and one for an index that does not exist.
TEST_F(RemoteDevicesTest, ReportsTheStateOfOneDevice) {
  Json devices = server()["devices"];
  devices[0]["serverState"] = 3;
  devices[0]["serverHost"] = "desk-2";
  devices[1]["stateOk"] = false;  // the state it wrote is kept
  devices[1]["serverOk"] = false;
  devices_.script({{"servers", {{"127.0.0.1", {{"handle", kRemote}, {"devices", devices}}}}}});
  ASSERT_EQ(discover(), ok(true));

  EXPECT_EQ(call("ung_get_remote_device_state", {{"index", 0}, {"includeServer", true}}),
            ok(state_answer(true, 0, "bench-host", true, 3, "desk-2")));
  // With includeServer false the server half is filled with false, 0 and empty text, the same as
  // after a failed query. The caller has to remember what it asked for.
  EXPECT_EQ(call("ung_get_remote_device_state", {{"index", 1}, {"includeServer", false}}),
            ok(state_answer(false, 2, "this-host", false, 0, "")));
  // ClientGetStateSharedDevice appears once, for index 0 only: the request for index 1 made just
  // the local query.
  EXPECT_EQ(fake_.call_log(),
            "ClientEnumAvailRemoteDevOnServerTimeout,ClientGetStateRemoteDev,ClientGetStateSharedDevice,"
            "ClientGetStateRemoteDev");
  // The server is asked even after the local query has failed, as the second logged call below,
  // with index -1, shows.
  EXPECT_EQ(call("ung_get_remote_device_state", {{"index", -1}, {"includeServer", true}}),
            ok(state_answer(false, 0, "", false, 0, "")));
  EXPECT_EQ(devices_.arguments("ClientGetStateSharedDevice"), "(7001,0,0,empty);(7001,-1,0,empty)");

  // Unlike the answer, the record tells a server query that was not made, shown as null, from one
  // that failed, shown as false and 0. deviceKey is the index as text.
  EXPECT_EQ(
      observations(19),
      (std::vector<RecordJson>{
          {{"localQueryOk", true}, {"localState", 0}, {"serverQueryOk", true}, {"serverState", 3}, {"deviceKey", "0"}},
          {{"localQueryOk", false},
           {"localState", 2},
           {"serverQueryOk", nullptr},
           {"serverState", nullptr},
           {"deviceKey", "1"}},
          {{"localQueryOk", false},
           {"localState", 0},
           {"serverQueryOk", false},
           {"serverState", 0},
           {"deviceKey", "-1"}}}));
  EXPECT_EQ(started("ung_get_remote_device_state"), 0u);
}

TEST_F(RemoteDevicesTest, RemoteCommandsAreRefusedOnceARestartIsRequired) {
  ASSERT_EQ(discover(), ok(true));
  ASSERT_EQ(call("ung_require_restart"), ok(nullptr));
  // Taken after the one allowed discovery; an unchanged log at the end proves that no refused
  // command reached the SDK.
  const std::string log = fake_.call_log();
  for (const auto& [command, args] :
       {std::pair{"ung_create_remote_enum_usb", Json{{"remoteIp", "127.0.0.1"}, {"timeoutMs", 1}}},
        std::pair{"ung_list_remote_device", Json::object()}, std::pair{"ung_remove_remote_enum_usb", Json::object()},
        std::pair{"ung_add_share_device", Json{{"index", 0}}},
        std::pair{"ung_connect_share_device", Json{{"index", 0}}},
        std::pair{"ung_disconnect_share_device", Json{{"index", 0}}},
        std::pair{"ung_remove_share_device", Json{{"index", 0}}},
        std::pair{"ung_get_remote_device_state", Json{{"index", 0}, {"includeServer", true}}}}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(failure_text(call(command, args)), "UNG_RESTART_REQUIRED");
  }
  EXPECT_EQ(fake_.call_log(), log);
  // The removal was refused as well, so the handle is still held.
  EXPECT_EQ(handles(), (Handles{0, kRemote}));
  EXPECT_TRUE(host_.records("native.ung.diagnostic.18").empty());
  EXPECT_TRUE(host_.records("native.ung.diagnostic.19").empty());
}

// The command's wait ends while the SDK call is still running. When that call succeeds later, its
// handle must still be stored, or the enumeration could not be removed afterwards.
TEST_F(RemoteDevicesTest, ADiscoveryLongerThanTheWaitStillKeepsItsEnumeration) {
  // The SDK's own time limit is not the runner's.
  call_past_its_time("ung_create_remote_enum_usb", {{"remoteIp", "127.0.0.1"}, {"timeoutMs", 60000}},
                     "ClientEnumAvailRemoteDevOnServerTimeout");
  EXPECT_EQ(handles(), (Handles{0, kRemote}));
  EXPECT_EQ(diagnostics(13), std::vector<std::string>{"UNG SDK ClientEnumAvailRemoteDevOnServerTimeout result=true "
                                                      "remoteIp=127.0.0.1 timeoutMs=60000 remoteHandle=7001 "
                                                      "elapsedMs=15000"});
}

// The walk ends only at an unusable or negative STATUS, so a server that answers at every index
// would never end it. The cap of 4096 devices turns that into an error.
TEST_F(RemoteDevicesTest, AServerWithADeviceAtEveryIndexFailsTheListing) {
  ASSERT_EQ(discover(), ok(true));
  // Only the script changes; the handle stays 7001, so the listing walks the endless server
  // without a new discovery.
  devices_.script({{"servers", {{"127.0.0.1", {{"handle", kRemote}, {"everyIndex", Json::object()}}}}}});
  EXPECT_EQ(failure_text(call("ung_list_remote_device")), "remote USB device list holds more than 4096 devices");
  // Indexes 0 to 4095 are read in full. The error comes when one more device is found, before its
  // network settings are asked for.
  EXPECT_EQ(fake_.calls("ClientGetRemoteDevNetSettings"), 4096);
  EXPECT_EQ(handles(), (Handles{0, kRemote}));

  // One short of it: every device is listed.
  Json devices = Json::array();
  for (int index = 0; index < 4096; ++index) devices.push_back(Json::object());
  devices_.script({{"servers", {{"127.0.0.1", {{"handle", kRemote}, {"devices", devices}}}}}});
  // On a failure value() yields an empty array, so the check reports a size of 0 instead of
  // failing on a missing key.
  EXPECT_EQ(call("ung_list_remote_device").value("ok", Json::array()).size(), 4096u);
}

// The first device's network settings call is held until the command has answered. The walk must
// then stop, or it would go on calling the SDK for a result nobody receives.
TEST_F(RemoteDevicesTest, AListingStopsOnceItsCommandHasAnswered) {
  ASSERT_EQ(discover(), ok(true));
  devices_.script({{"servers", {{"127.0.0.1", {{"handle", kRemote}, {"everyIndex", Json::object()}}}}}});
  call_past_its_time("ung_list_remote_device", Json::object(), "ClientGetRemoteDevNetSettings");
  EXPECT_EQ(fake_.calls("ClientGetRemoteDevNetSettings"), 1);
}

class RemoteNoLibraryTest : public RemoteDevicesTest {
 protected:
  // Has to be set in the constructor, since GoogleTest runs SetUp only after the fixture is built.
  RemoteNoLibraryTest() { load_in_set_up_ = false; }
};

TEST_F(RemoteNoLibraryTest, RemoteCommandsAnswerWithoutTheSdk) {
  // Plants a remote handle of 9 that no SDK call produced. The failed discovery must reset it to
  // 0.
  hold_handles({0, 9});
  EXPECT_EQ(discover(), ok(false));
  EXPECT_EQ(handles(), (Handles{0, 0}));
  EXPECT_EQ(call("ung_list_remote_device"), ok(Json::array()));
  EXPECT_EQ(observations(18), (std::vector<RecordJson>{RecordJson{{"deviceCount", 0}}}));
  for (const char* command :
       {"ung_add_share_device", "ung_connect_share_device", "ung_disconnect_share_device", "ung_remove_share_device"}) {
    EXPECT_EQ(call(command, {{"index", 0}}), ok(false)) << command;
    EXPECT_EQ(completion(command)["errorCode"], "native_result_false") << command;
  }
  EXPECT_EQ(call("ung_get_remote_device_state", {{"index", 0}, {"includeServer", true}}),
            ok(state_answer(false, 0, "", false, 0, "")));
  // Diagnostics 18 and 19 describe the outcome of a query and are written even without a library.
  // The numbers checked at the end describe an SDK call, so none of them may appear.
  EXPECT_EQ(observations(19).size(), 1u);
  // Planted again because the discovery above cleared it: the removal must drop the handle without
  // any SDK to call.
  hold_handles({0, 9});
  EXPECT_EQ(call("ung_remove_remote_enum_usb"), ok(nullptr));
  EXPECT_EQ(handles(), (Handles{0, 0}));
  EXPECT_EQ(fake_.call_log(), "");
  for (int number : {13, 14, 20, 21, 22, 23}) EXPECT_TRUE(diagnostics(number).empty()) << number;
}

// Loads a library that has the discovery export but lacks several others. Each export is looked up
// when it is needed, so a gap fails only the commands that reach it.
class RemoteMissingExportsTest : public RemoteDevicesTest {
 protected:
  RemoteMissingExportsTest() : RemoteDevicesTest(fake_sdk_with_gaps_path()) {}
};

TEST_F(RemoteMissingExportsTest, OnlyTheCallsThatNeedAMissingExportFail) {
  ASSERT_EQ(discover(), ok(true));
  const std::string missing = " failed: GetProcAddress failed";
  // Device 1 is connected: its values need the connected-device reader.
  EXPECT_EQ(failure_text(call("ung_list_remote_device")), "load ClientGetConnectedDevValueByName" + missing);
  EXPECT_TRUE(host_.records("native.ung.diagnostic.18").empty());

  Json first_only = server();
  first_only["devices"].erase(1);
  // The first erase moves the former index 2 down to 1, so erasing 1 again leaves just device 0,
  // which is not connected and needs no missing export.
  first_only["devices"].erase(1);
  devices_.script({{"servers", {{"127.0.0.1", first_only}}}});
  EXPECT_EQ(call("ung_list_remote_device")["ok"].size(), 1u);

  EXPECT_EQ(call("ung_get_remote_device_state", {{"index", 0}, {"includeServer", false}}),
            ok(state_answer(true, 0, "bench-host", false, 0, "")));
  EXPECT_EQ(failure_text(call("ung_get_remote_device_state", {{"index", 0}, {"includeServer", true}})),
            "load ClientGetStateSharedDevice" + missing);
  // Only the request without the server query was recorded; the one that failed on the missing
  // export left no observation.
  EXPECT_EQ(observations(19).size(), 1u);

  EXPECT_EQ(failure_text(call("ung_disconnect_share_device", {{"index", 0}})), "load ClientStopRemoteDev" + missing);
  EXPECT_TRUE(diagnostics(23).empty());

  // The removal is looked up even with no handle held; the handle stays.
  EXPECT_EQ(failure_text(call("ung_remove_remote_enum_usb")), "load ClientRemoveEnumOfRemoteDev" + missing);
  EXPECT_EQ(handles(), (Handles{0, kRemote}));
  // With the handle cleared the same error comes back, so the lookup is done before the check for
  // a held handle.
  hold_handles({0, 0});
  EXPECT_EQ(failure_text(call("ung_remove_remote_enum_usb")), "load ClientRemoveEnumOfRemoteDev" + missing);
}

}  // namespace
}  // namespace tarvelix::usb::test

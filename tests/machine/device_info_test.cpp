// Device information by WMI: the rows read from Win32_PnPEntity objects, the
// exact queries and their escaping over the device tree's rows through the
// host, one bad row failing all, the named worker thread, and the rows
// Linux reads from sysfs.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/device_info.h"
#include "platform/linux/win32_pnp_entity.h"
#include "platform/platform.h"
#include "platform/standin/wmi_standin.h"
#include "record_fields.h"
#include "support/files.h"
#include "support/host_harness.h"
#include "support/thread_view.h"

namespace tarvelix::machine {
namespace {

using core::Json;
using logstore::RecordJson;
using platform::WmiRow;
using platform::WmiValue;
using test_support::Host;
using test_support::HostOptions;

// Builds a row that is readable except for what the caller passes in. It also carries the awkward
// values that must be accepted: an empty Manufacturer, a null ClassGuid and a Service property
// that nobody asked for.
WmiRow row(WmiValue hardware_id, WmiValue error_code, WmiValue name = WmiValue::text("Dock")) {
  return WmiRow({{"HardwareID", std::move(hardware_id)},
                 {"Manufacturer", WmiValue::text("")},
                 {"Name", std::move(name)},
                 {"ClassGuid", WmiValue()},
                 {"Status", WmiValue::text("OK")},
                 {"ConfigManagerErrorCode", std::move(error_code)},
                 {"DeviceID", WmiValue::text("USB\\VID_0BDA&PID_8153\\1")},
                 {"Service", WmiValue::text("rtux64w10")}});
}

TEST(ReadPnpEntity, ReadsTheSevenFieldsOrNothing) {
  const auto ids = WmiValue::texts({"USB\\VID_0BDA&PID_8153&REV_3100", "USB\\VID_0BDA&PID_8153"});
  // Both the empty Manufacturer and the null ClassGuid read as no value. 65535 is the largest code
  // that is accepted, and the unreadable rows below hold its neighbour 65536.
  EXPECT_EQ(read_pnp_entity(row(ids, WmiValue::uint32(65535))),
            (Win32_PnPEntity{{"USB\\VID_0BDA&PID_8153&REV_3100", "USB\\VID_0BDA&PID_8153"},
                             std::nullopt,
                             "Dock",
                             std::nullopt,
                             "OK",
                             65535,
                             "USB\\VID_0BDA&PID_8153\\1"}));
  // An empty list of ids is a valid list, unlike a null one. The code may come in another integer
  // type, here a signed 64-bit zero, as long as its value is in range.
  EXPECT_EQ(read_pnp_entity(row(WmiValue::texts({}), WmiValue::sint64(0)))->HardwareId, std::vector<std::string>{});
  // Each row breaks one rule: ids that are null, a single text or an array of numbers; a code that
  // is null, 65536, negative, a real or a text; a Name that is a number. The last row lacks the
  // other properties altogether.
  const WmiRow unreadable[] = {
      row(WmiValue(), WmiValue::uint32(0)),
      row(WmiValue::text("USB\\VID_0BDA"), WmiValue::uint32(0)),
      row(*WmiValue::array(platform::WmiType::uint32, {WmiValue::uint32(1)}), WmiValue::uint32(0)),
      row(ids, WmiValue()),
      row(ids, WmiValue::uint32(65536)),
      row(ids, WmiValue::sint32(-1)),
      row(ids, WmiValue::real64(1.0)),
      row(ids, WmiValue::text("0")),
      row(ids, WmiValue::uint32(0), WmiValue::uint32(7)),
      WmiRow({{"HardwareID", ids}}),
  };
  // A bad property makes the whole row unreadable, never a partly filled entity.
  for (const auto& bad : unreadable) EXPECT_EQ(read_pnp_entity(bad), std::nullopt);
}

// The spelling of the properties differs from the rows above, as in HardwareId against HardwareID.
// WMI does not distinguish case in property names, but the test compares the query's text exactly.
constexpr std::string_view kSelect =
    "SELECT HardwareId,Manufacturer,Name,ClassGuid,Status,ConfigManagerErrorCode,DeviceId FROM Win32_PnPEntity WHERE ";

// The entries are chosen to tell the conditions apart. The twin has an X where the first device
// has an underscore, the dock's name holds quotes and brackets, and the last device is not present
// and must not be found by any query.
Json devices() {
  return Json::parse(R"({
    "USB\\VID_0B95&PID_772B\\000001": {"name": "ASIX AX88772B", "manufacturer": "ASIX",
        "classGuid": "{4d36e972-e325-11ce-bfc1-08002be10318}",
        "hardwareIds": ["USB\\VID_0B95&PID_772B&REV_0001", "USB\\VID_0B95&PID_772B"]},
    "HID\\VIDX0B95&PID_772B\\7&1": {"name": "Twin", "hardwareIds": []},
    "USB\\VID_0BDA&PID_8153\\00E04C680001": {"name": "Dock \"Pro\" [2]", "problem": 28,
        "hardwareIds": ["USB\\VID_0BDA&PID_8153"]},
    "USB\\VID_0BDA&PID_8153\\GONE": {"present": false, "name": "Unplugged", "hardwareIds": []}
  })");
}

// The host with the device tree of `table` in its machine file, shown by WMI as the Linux host shows it.
HostOptions with_device_tree(Json table) {
  HostOptions options;
  // The devices go in through the machine file, so the rows come from the same device tree that
  // the rest of the host uses.
  options.machine_file = Json{{"devices", std::move(table)}};
  options.seed = [](platform::TestPlatform& platform) {
    platform.standins().wmi->add_class(platform::wmi_namespaces::cimv2, platform::win32_pnp_entity_class(),
                                       platform::device_tree_pnp_entity_rows(platform.standins().device_nodes));
  };
  return options;
}

const Json kAsix = Json::parse(R"({"HardwareId": ["USB\\VID_0B95&PID_772B&REV_0001", "USB\\VID_0B95&PID_772B"],
    "Manufacturer": "ASIX", "Name": "ASIX AX88772B", "ClassGuid": "{4d36e972-e325-11ce-bfc1-08002be10318}",
    "Status": "OK", "ConfigManagerErrorCode": 0, "DeviceId": "USB\\VID_0B95&PID_772B\\000001"})");
// A missing manufacturer or class is answered as null, while the empty list of hardware ids stays
// a list.
const Json kTwin = Json::parse(R"({"HardwareId": [], "Manufacturer": null, "Name": "Twin", "ClassGuid": null,
    "Status": "OK", "ConfigManagerErrorCode": 0, "DeviceId": "HID\\VIDX0B95&PID_772B\\7&1"})");
// The tree's problem number 28 appears twice in the answer: as the error code and as the status
// "Error". The devices without a problem have 0 and "OK".
const Json kDock = Json::parse(R"({"HardwareId": ["USB\\VID_0BDA&PID_8153"], "Manufacturer": null,
    "Name": "Dock \"Pro\" [2]", "ClassGuid": null, "Status": "Error", "ConfigManagerErrorCode": 28,
    "DeviceId": "USB\\VID_0BDA&PID_8153\\00E04C680001"})");

TEST(QueryDeviceInfo, AnswersTheMatchingDevicesOfTheExactQuery) {
  Host host(with_device_tree(devices()));
  struct Case {
    std::string command;
    std::string key;
    std::string value;
    // The part after WHERE, compared with the query that WMI received. It is written as a raw
    // literal, so each backslash here is a real one.
    std::string condition;
    Json rows;
  };
  // Values are escaped into the query: usb\vid_0b95 is sent with its backslash doubled, and a
  // quote gets a backslash before it. The lower-case value still finds the device, because the
  // comparison ignores case. A value holding quotes and OR stays one literal and matches nothing.
  // By name the match is exact, so "Dock" does not find the longer name.
  const Case cases[] = {
      // "_" matches any one character, so the twin is found too.
      {"query_device_info_by_id",
       "deviceId",
       "VID_0B95&PID_772B",
       R"(DeviceID LIKE "%VID_0B95&PID_772B%")",
       {kTwin, kAsix}},
      {"query_device_info_by_id",
       "deviceId",
       "usb\\vid_0b95&pid_772b\\000001",
       R"(DeviceID LIKE "%usb\\vid_0b95&pid_772b\\000001%")",
       {kAsix}},
      {"query_device_info_by_id", "deviceId", "", R"(DeviceID LIKE "%%")", {kTwin, kAsix, kDock}},
      {"query_device_info_by_id", "deviceId", "VID_FFFF", R"(DeviceID LIKE "%VID_FFFF%")", Json::array()},
      {"query_device_info_by_id", "deviceId", "\" OR Name = \"Twin", R"(DeviceID LIKE "%\" OR Name = \"Twin%")",
       Json::array()},
      {"query_device_info_by_name", "deviceName", "Dock \"Pro\" [2]", R"(Name = "Dock \"Pro\" [2]")", {kDock}},
      {"query_device_info_by_name", "deviceName", "Dock", R"(Name = "Dock")", Json::array()},
      {"query_device_info_by_name", "deviceName", "Unplugged", R"(Name = "Unplugged")", Json::array()},
  };
  auto& wmi = *host.standins().wmi;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(host.call(c.command, {{c.key, c.value}}), Json({{"ok", c.rows}}));
    // Checking the rows alone would not be enough: a differently escaped query could find the same
    // devices. The last query sent belongs to the call just made.
    EXPECT_EQ(wmi.sent_queries().back().text, std::string(kSelect) + c.condition);
  }
}

// The id is null when the failure was not recorded and text when it was, so the caller states
// which one it expects.
Json device_failure(const std::string& original, const Json& error_id) {
  return {{"err", {{"__native_log_error", 1}, {"original", original}, {"error_id", error_id}}}};
}

TEST(QueryDeviceInfo, OneUnreadableDeviceFailsTheWholeAnswer) {
  auto table = devices();
  // Without a hardwareIds entry the property is null, which makes the row unreadable.
  table["ROOT\\NO_IDS\\0000"] = {{"name", "No ids"}};
  // 70000 is above the limit of 65535. The empty id list is valid, so the code alone is at fault
  // here.
  table["ROOT\\BAD_CODE\\0000"] = {{"name", "Bad code"}, {"problem", 70000}, {"hardwareIds", Json::array()}};
  Host host(with_device_tree(table));
  // Each value matches at least one of the two bad devices. The empty one matches the good devices
  // too, and they are not answered either.
  for (const char* id : {"", "ROOT\\", "NO_IDS", "BAD_CODE"}) {
    const Json answer = host.call("query_device_info_by_id", {{"deviceId", id}});
    // The id is null on this host, which never got telemetry_page_ready. The next test makes that
    // call and gets a real id.
    EXPECT_EQ(answer, device_failure("query wmi usb device info error", nullptr)) << id;
  }
  // The same host answers normally when the query leaves the bad rows out: only rows that match
  // can fail the answer.
  EXPECT_EQ(host.call("query_device_info_by_id", {{"deviceId", "000001"}}), Json({{"ok", {kAsix}}}));
  // WMI's own failures: a bad LIKE pattern, and a machine without the class.
  EXPECT_EQ(host.call("query_device_info_by_id", {{"deviceId", "[USB"}}),
            device_failure("query wmi usb device info error", nullptr));
  // No class is added to this host's WMI, so the query itself fails. The page gets the same text
  // as for an unreadable row.
  Host without_class;
  EXPECT_EQ(without_class.call("query_device_info_by_name", {{"deviceName", "Dock"}}),
            device_failure("query wmi usb device info error", nullptr));
}

TEST(QueryDeviceInfo, QueriesOnAThreadNamedAfterTheCommandAndRecordsTheOutcome) {
  // Shared, because the row source below keeps a copy of the pointer and fills the list from
  // another thread. The test reads it only after the calls have returned.
  auto seen = std::make_shared<std::vector<test_support::ThreadView>>();
  HostOptions options;
  options.seed = [seen](platform::TestPlatform& platform) {
    // The rows come from a function here, which runs while the query is being answered and so sees
    // the thread that does the work.
    platform.standins().wmi->add_class(platform::wmi_namespaces::cimv2, platform::win32_pnp_entity_class(),
                                       [seen]() -> std::expected<std::vector<WmiRow>, platform::WmiError> {
                                         seen->push_back(test_support::view_this_thread());
                                         return std::vector<WmiRow>{};
                                       });
  };
  Host host(options);
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  // The logContext is not an argument of the query. Its request id has to follow the work onto the
  // worker thread and into the record.
  EXPECT_EQ(host.call("query_device_info_by_id", {{"deviceId", "USB"}, {"logContext", {{"request_id", "r-1"}}}}),
            Json({{"ok", Json::array()}}));
  EXPECT_EQ(host.call("query_device_info_by_name", {{"deviceName", "Dock"}, {"logContext", {{"request_id", "r-2"}}}}),
            Json({{"ok", Json::array()}}));
  EXPECT_EQ(host.call("query_device_info_by_id", {{"deviceId", 7}}),
            Json({{"err",
                   "invalid args `deviceId` for command `query_device_info_by_id`: invalid type: integer `7`, "
                   "expected a borrowed string"}}));
  // Two and not three: the call with a number for deviceId was refused before any query was made.
  ASSERT_EQ(seen->size(), 2u);
  EXPECT_EQ((*seen)[0].thread_name, "query_device_info_by_id");
  // The thread's context is checked besides its name, since records written during the query take
  // their request id from it.
  EXPECT_EQ((*seen)[0].context, test_support::request_context("r-1"));
  EXPECT_EQ((*seen)[1].thread_name, "query_device_info_by_name");
  EXPECT_EQ((*seen)[1].context, test_support::request_context("r-2"));

  EXPECT_EQ(stable_records(host, "native.query_device_info_by_id.finished", 1),
            std::vector<RecordJson>{RecordJson::parse(R"({"level": "debug", "module": "native",
                "message": "Native operation completed", "fields": {"operation": "query_device_info_by_id",
                "outcome": "success", "result": [], "error_id": null}})")});
  // The full stored record is read again because the request id is not among the fields compared
  // above.
  const auto stored = host.records("native.query_device_info_by_id.finished", 1);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["request_id"], "r-1");
  // This command writes only its outcome, unlike get_system_datetime_format, which also records
  // its start.
  EXPECT_TRUE(host.records("native.query_device_info_by_id.started").empty());

  // An object without any entry has no hardware ids, which is enough to make the device
  // unreadable.
  Host failing(with_device_tree({{"ROOT\\NO_IDS\\0000", Json::object()}}));
  ASSERT_EQ(failing.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(failing.wait_for_store());
  const Json failed = failing.call("query_device_info_by_id", {{"deviceId", "NO_IDS"}});
  // The id is copied from the answer, so it is really checked only at the end, against the one in
  // the record.
  EXPECT_EQ(failed, device_failure("query wmi usb device info error", failed["err"]["error_id"]));
  const auto finished = stable_records(failing, "native.query_device_info_by_id.finished", 1);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["level"], "error");
  EXPECT_EQ(finished[0]["fields"]["error"], "\"query wmi usb device info error\"");
  EXPECT_EQ(finished[0]["fields"]["error_id"], failed["err"]["error_id"].get<std::string>());
}

TEST(UsbSysfsPnpEntityRows, ShowsTheKernelsUsbDevices) {
  test_support::TempFolder folder;
  // Writes one sysfs device folder with a file for each attribute. The values end in a newline, as
  // the kernel writes them, and the expected rows show that it is stripped.
  const auto device = [&](const char* name, std::vector<std::pair<const char*, const char*>> attributes) {
    for (const auto& [attribute, value] : attributes) test_support::write_file(folder.path() / name / attribute, value);
  };
  // A root hub without a serial. The last part of its device id is therefore the folder's name,
  // usb1.
  device("usb1", {{"idVendor", "1d6b\n"},
                  {"idProduct", "0002\n"},
                  {"bcdDevice", "0601\n"},
                  {"product", "EHCI Host Controller\n"},
                  {"manufacturer", "Linux 6.1.0 ehci_hcd\n"}});
  device("1-1", {{"idVendor", "0bda\n"},
                 {"idProduct", "8153\n"},
                 {"bcdDevice", "3100\n"},
                 {"serial", "00E04C680001\n"},
                 {"product", "USB 10/100/1000 LAN\n"},
                 {"manufacturer", "Realtek\n"}});
  // The folder of an interface of 1-1. It is given the ids of a device, so that only its kind can
  // be the reason it yields no row.
  device("1-1:1.0", {{"idVendor", "0bda\n"}, {"idProduct", "8153\n"}, {"bcdDevice", "3100\n"}});
  // The serial file holds just a newline, which counts as no serial, so the id ends in 2-1.4. The
  // absent product and manufacturer become empty values.
  device("2-1.4", {{"idVendor", "046d\n"}, {"idProduct", "c52b\n"}, {"bcdDevice", "1211\n"}, {"serial", "\n"}});
  // Without idVendor no hardware id can be formed. The folder is passed over and does not fail the
  // others.
  device("3-1", {{"idProduct", "0001\n"}});

  platform::standin::WmiStandin wmi;
  wmi.add_class(platform::wmi_namespaces::cimv2, platform::win32_pnp_entity_class(),
                platform::usb_sysfs_pnp_entity_rows(folder.path()));
  // The empty value matches every row, so the comparison shows everything that was read from the
  // folder.
  const auto rows = find_pnp_entities_by_device_id(wmi, "");
  ASSERT_TRUE(rows) << rows.error();
  const std::string usb_class = "{36fc9e60-c465-11cf-8056-444553540000}";
  // Five folders give three rows, in the order of the folder names: 1-1, 2-1.4, usb1. Hex digits
  // are put in upper case, as in c52b to C52B, and bcdDevice 3100 becomes REV_3100 in the first,
  // more specific hardware id.
  EXPECT_EQ(*rows, (std::vector<Win32_PnPEntity>{
                       {{"USB\\VID_0BDA&PID_8153&REV_3100", "USB\\VID_0BDA&PID_8153"},
                        "Realtek",
                        "USB 10/100/1000 LAN",
                        usb_class,
                        "OK",
                        0,
                        "USB\\VID_0BDA&PID_8153\\00E04C680001"},
                       {{"USB\\VID_046D&PID_C52B&REV_1211", "USB\\VID_046D&PID_C52B"},
                        std::nullopt,
                        std::nullopt,
                        usb_class,
                        "OK",
                        0,
                        "USB\\VID_046D&PID_C52B\\2-1.4"},
                       {{"USB\\VID_1D6B&PID_0002&REV_0601", "USB\\VID_1D6B&PID_0002"},
                        "Linux 6.1.0 ehci_hcd",
                        "EHCI Host Controller",
                        usb_class,
                        "OK",
                        0,
                        "USB\\VID_1D6B&PID_0002\\usb1"},
                   }));

  platform::standin::WmiStandin missing;
  // A folder that does not exist is a failed query and not an empty list, so the caller can tell
  // it from a machine without devices.
  missing.add_class(platform::wmi_namespaces::cimv2, platform::win32_pnp_entity_class(),
                    platform::usb_sysfs_pnp_entity_rows(folder.path() / "gone"));
  EXPECT_EQ(find_pnp_entities_by_name(missing, "Dock"),
            std::unexpected(std::string("query wmi usb device info error")));
}

}  // namespace
}  // namespace tarvelix::machine

// The stand-in device tree: the configuration manager's lookups and status
// reads, and its section of the machine file.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/json.h"
#include "platform/standin/device_json.h"
#include "platform/standin/device_nodes_standin.h"
#include "platform/standin/machine_file.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;
namespace results = config_results;

constexpr const char* kAttached = "USB\\VID_0B95&PID_772B\\000001";
constexpr const char* kDetached = "USB\\VID_0B95&PID_772B\\000002";

// One device of each sort: attached with problem 0, and registered but absent with problem 24.
DeviceTable two_devices() {
  DeviceTable table;
  table.add({.id = kAttached, .status = {0x0180200A, 0}});
  table.add({.id = kDetached, .present = false, .status = {0x01802400, 24}});
  return table;
}

// Folds a found device and a failed lookup into one code, so both fit the same table column; the
// handle is dropped.
ConfigResult locate_error(const DeviceTable& table, std::string_view id, DeviceLookup lookup) {
  const auto found = table.locate(id, lookup);
  return found ? results::success : found.error();
}

TEST(DeviceTable, NormalLookupsFindAttachedDevicesAndPhantomLookupsEveryRegisteredOne) {
  const auto table = two_devices();
  struct Case {
    std::string id;
    DeviceLookup lookup;
    ConfigResult result;
  };
  // Ids match without regard to case. Malformed ids are told apart from unknown ones: an empty id
  // and one of 200 characters are invalid, while 199 characters are well formed and merely not
  // found.
  const Case cases[] = {
      {kAttached, DeviceLookup::normal, results::success},
      {"usb\\vid_0b95&pid_772b\\000001", DeviceLookup::normal, results::success},
      {kDetached, DeviceLookup::normal, results::no_such_devnode},
      {kDetached, DeviceLookup::phantom, results::success},
      {"USB\\UNKNOWN\\1", DeviceLookup::phantom, results::no_such_devnode},
      {"", DeviceLookup::normal, results::invalid_device_id},
      {std::string(200, 'A'), DeviceLookup::phantom, results::invalid_device_id},
      {std::string(199, 'A'), DeviceLookup::phantom, results::no_such_devnode},
  };
  for (const auto& c : cases) EXPECT_EQ(locate_error(table, c.id, c.lookup), c.result) << c.id;
}

TEST(DeviceTable, StatusReadsFollowTheDeviceAndItsHandle) {
  auto table = two_devices();
  const auto attached = *table.locate(kAttached, DeviceLookup::normal);
  // An absent device gives its handle only to a phantom lookup; a normal one returns an error
  // here, which must not be dereferenced.
  const auto detached = *table.locate(kDetached, DeviceLookup::phantom);
  EXPECT_EQ(table.status(attached), (DeviceNodeStatus{0x0180200A, 0}));
  // Having a handle is not enough: for an absent device the read fails by default, although the
  // table holds a status for it.
  EXPECT_EQ(table.status(detached), std::unexpected(results::no_such_devnode));

  // A seeded read result replaces the default; the handle stays.
  table.add({.id = "usb\\vid_0b95&pid_772b\\000002",
             .present = false,
             .status = {0x01802400, 24},
             .status_result = results::success});
  EXPECT_EQ(table.status(detached), (DeviceNodeStatus{0x01802400, 24}));

  // A removed device's handle goes stale.
  EXPECT_TRUE(table.remove(kAttached));
  // A second removal finds nothing. The handle then reports invalid_devnode, unlike the absent
  // device's no_such_devnode above, so the two situations stay distinguishable.
  EXPECT_FALSE(table.remove(kAttached));
  EXPECT_EQ(table.status(attached), std::unexpected(results::invalid_devnode));
}

TEST(DeviceJson, KeepsEveryDeviceAndNamesTheOneAtFault) {
  auto table = two_devices();
  // The only entry with a seeded read result. The other two must leave statusResult out of the
  // JSON, which keeps an unseeded read apart from a seeded success.
  table.add({.id = "ROOT\\BROKEN\\0000", .status_result = results::failure});
  const auto json = devices_to_json(table);
  // Status words are written in decimal: 0x0180200A is 25174026 and 0x01802400 is 25175040.
  EXPECT_EQ(json.dump(), Json::parse(R"({
    "ROOT\\BROKEN\\0000": {"present": true, "status": 0, "problem": 0, "statusResult": 19},
    "USB\\VID_0B95&PID_772B\\000001": {"present": true, "status": 25174026, "problem": 0},
    "USB\\VID_0B95&PID_772B\\000002": {"present": false, "status": 25175040, "problem": 24}})")
                             .dump());
  EXPECT_EQ(devices_from_json(json)->devices(), table.devices());
  EXPECT_EQ(devices_from_json(Json::parse(R"({"PCI\\A": {}})"))->devices(), std::vector<DeviceEntry>{{.id = "PCI\\A"}});
  // A null section means no devices, whereas an array is refused even when empty, as the first
  // case below shows.
  EXPECT_EQ(devices_from_json(nullptr), DeviceTable{});

  // Errors name the device and then the field, so a bad entry can be found in a long file.
  // 4294967296 is 2^32, one more than u32 holds. The last two keys differ only in case, so they
  // are distinct to JSON but the same device to the table.
  const std::pair<const char*, std::string> bad[] = {
      {R"([])", "invalid type: sequence, expected a map of devices by instance id"},
      {R"({"PCI\\A": 1})", "device PCI\\A: invalid type: integer `1`, expected struct DeviceEntry"},
      {R"({"PCI\\A": {"present": 1}})", "device PCI\\A: `present`: invalid type: integer `1`, expected a boolean"},
      {R"({"PCI\\A": {"status": -1}})", "device PCI\\A: `status`: invalid value: integer `-1`, expected u32"},
      {R"({"PCI\\A": {"problem": 4294967296}})",
       "device PCI\\A: `problem`: invalid value: integer `4294967296`, expected u32"},
      {R"({"PCI\\A": {"statusResult": "13"}})",
       "device PCI\\A: `statusResult`: invalid type: string \"13\", expected u32"},
      {R"({"PCI\\A": {"flags": 1}})",
       "device PCI\\A: unknown field `flags`, expected one of `present`, `status`, `problem`, `statusResult`, "
       "`name`, `manufacturer`, `classGuid`, `hardwareIds`"},
      {R"({"PCI\\A": {}, "pci\\a": {}})", "device pci\\a: listed twice (ids compare without regard to case)"},
  };
  for (const auto& [text, error] : bad) {
    EXPECT_EQ(devices_from_json(Json::parse(text)), std::unexpected(error)) << text;
  }
}

TEST(DeviceNodesStandin, KeepsItsDevicesInTheMachineFile) {
  TempFolder folder;
  const auto path = folder.path() / "machine.json";
  write_file(path, R"({"registry": {}, "devices": {"PCI\\A": {"status": 10}}})");
  {
    auto devices = DeviceNodesStandin::open(*MachineFile::open(path));
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_EQ((*devices)->status(*(*devices)->locate("pci\\a", DeviceLookup::normal)), (DeviceNodeStatus{10, 0}));
    ASSERT_TRUE((*devices)->add_device({.id = "USB\\B", .present = false}));
    ASSERT_TRUE((*devices)->remove_device("PCI\\A"));
  }
  const auto stored = Json::parse(read_file(path));
  EXPECT_EQ(stored["registry"], Json::object());  // the other sections stay
  EXPECT_EQ(stored["devices"], Json::parse(R"({"USB\\B": {"present": false, "status": 0, "problem": 0}})"));

  write_file(path, R"({"devices": {"PCI\\A": {"present": "yes"}}})");
  // The message gains a prefix at each level: file, section, device, field.
  EXPECT_EQ(DeviceNodesStandin::open(*MachineFile::open(path)),
            std::unexpected("machine file " + path.string() +
                            ": devices: device PCI\\A: `present`: invalid type: string \"yes\", expected a boolean"));
}

}  // namespace
}  // namespace tarvelix::platform::standin

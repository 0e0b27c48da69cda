// The stand-in network adapter class: which devices a present-device list
// holds, where a seeded failure ends it, and the seed's JSON form.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "platform/standin/device_setup_standin.h"
#include "platform/standin/network_class_json.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

// A seed that can't be read is reported here, and an empty table lets the caller go on.
// ASSERT_TRUE can't be used, since it returns without a value and this function has to return one.
NetworkClassTable seeded_table(const Json& json) {
  auto table = network_class_from_json(json);
  EXPECT_TRUE(table) << table.error();
  return table ? *table : NetworkClassTable{};
}

// The first and third devices don't say whether they are present and count as present; the second
// is absent by its own word. The list made from this seed therefore has two members, at indexes 0
// and 1.
const Json kThreeDevices = Json::parse(R"({"devices": [
  {"instanceId": "PCI\\VEN_8086&DEV_100E\\3&1", "service": "e1000", "description": "Intel(R) PRO/1000",
   "driverKey": {"NetCfgInstanceId": {"type": "REG_SZ", "data": "{9d3c5e8a-1f2b-4c6d-8e9f-0a1b2c3d4e5f}"}}},
  {"present": false, "instanceId": "ROOT\\NET\\0000", "deviceKey": {}},
  {"deviceKey": {"NetCfgInstanceId": {"type": "REG_MULTI_SZ", "data": ["a", "b"]}}}
]})");

TEST(NetworkClassStandin, ListsPresentDevicesInOrderWithWhatCanBeRead) {
  const DeviceSetupStandin setup(seeded_table(kThreeDevices));
  const auto list = setup.present_network_devices();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->end, no_more_items);
  // The size is asserted, as the lines below index both elements.
  ASSERT_EQ(list->devices.size(), 2u);
  const auto& first = list->devices[0];
  EXPECT_EQ(first.instance_id, "PCI\\VEN_8086&DEV_100E\\3&1");
  EXPECT_EQ(first.service, "e1000");
  EXPECT_EQ(first.description, "Intel(R) PRO/1000");
  // The driver key and the device key are read apart from each other: a value found under one
  // doesn't fill in for the other, which stays empty.
  EXPECT_EQ(first.driver_key_instance_id, RegistryValue::string("{9d3c5e8a-1f2b-4c6d-8e9f-0a1b2c3d4e5f}"));
  EXPECT_EQ(first.device_key_instance_id, std::nullopt);
  // This is the third device of the seed, moved up to index 1 because the absent one takes no
  // place.
  const auto& second = list->devices[1];
  // Members the seed leaves out are reported as nullopt, not as empty strings.
  EXPECT_EQ(second.instance_id, std::nullopt);
  EXPECT_EQ(second.service, std::nullopt);
  EXPECT_EQ(second.driver_key_instance_id, std::nullopt);
  const std::vector<std::string> texts{"a", "b"};
  EXPECT_EQ(second.device_key_instance_id, RegistryValue::multi_string(texts));
}

TEST(NetworkClassStandin, SeededFailuresEndTheListWhereTheySay) {
  // When class_list_error is set there is no list at all, and the devices and end of that row
  // aren't looked at.
  struct Case {
    const char* failures;
    std::optional<std::uint32_t> class_list_error;
    std::size_t devices;
    std::uint32_t end;
  };
  // The index counts present devices from 0. Index 1 lets the first device through and fails where
  // the third would come. Index 2 is the place just after both devices, so its code 31 replaces
  // the usual end. Index 3 is never reached: the list has already ended at 2 with 259.
  const Case cases[] = {
      {R"({"classListFailure": 5})", 5, 0, 0},
      // Absent devices do not count as members.
      {R"({"enumerationFailure": {"index": 1, "code": 13}})", std::nullopt, 1, 13},
      {R"({"enumerationFailure": {"index": 0, "code": 1}})", std::nullopt, 0, 1},
      // At the end, in place of ERROR_NO_MORE_ITEMS.
      {R"({"enumerationFailure": {"index": 2, "code": 31}})", std::nullopt, 2, 31},
      {R"({"enumerationFailure": {"index": 3, "code": 31}})", std::nullopt, 2, 259},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    Json json = Json::parse(c.failures);
    // Each row holds only its failure, and the shared devices are added here, so rows differ in
    // nothing else.
    json["devices"] = kThreeDevices["devices"];
    const auto list = DeviceSetupStandin(seeded_table(json)).present_network_devices();
    if (c.class_list_error) {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error(), WindowsError{*c.class_list_error});
      // The checks below dereference the list, which holds no value in this case.
      continue;
    }
    // A failure during enumeration is still a successful call: the devices found before it are
    // kept, and the code stands in the list's end.
    ASSERT_TRUE(list);
    EXPECT_EQ(list->devices.size(), c.devices);
    EXPECT_EQ(list->end, WindowsError{c.end});
  }
}

TEST(NetworkClassJson, RefusesSeedsItCannotRead) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Messages are compared whole. They give the path from the outermost member inwards, with
  // devices counted from 0, so the bad second device is named "device 1".
  const Case cases[] = {
      {R"([])", "invalid type: sequence, expected struct NetworkClassTable"},
      {R"({"device": []})",
       "unknown field `device`, expected one of `devices`, `classListFailure`, `enumerationFailure`"},
      {R"({"devices": {}})", "`devices`: invalid type: map, expected a sequence"},
      {R"({"devices": [{"service": 4}]})",
       "`devices`: device 0: `service`: invalid type: integer `4`, expected a string"},
      {R"({"devices": [{}, {"present": 1}]})",
       "`devices`: device 1: `present`: invalid type: integer `1`, expected a boolean"},
      {R"({"devices": [{"driverKey": {"Other": 1}}]})",
       "`devices`: device 0: `driverKey`: unknown field `Other`, expected `NetCfgInstanceId`"},
      {R"({"devices": [{"deviceKey": {"NetCfgInstanceId": {"type": "REG_SZ"}}}]})",
       "`devices`: device 0: `deviceKey`: `NetCfgInstanceId`: a value needs exactly one of `data` and `hex`"},
      {R"({"classListFailure": -1})", "`classListFailure`: invalid value: integer `-1`, expected u32"},
      {R"({"enumerationFailure": {"index": 1}})", "`enumerationFailure`: missing field `code`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto table = network_class_from_json(Json::parse(c.json));
    // The error may only be read when there is no table, so a seed that is wrongly accepted ends
    // the test here.
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error(), c.error);
  }
}

}  // namespace
}  // namespace tarvelix::platform::standin

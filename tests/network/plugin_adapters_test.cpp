// The plugin adapter list: one row per adapter of the IP Helper list, with
// device texts from the present network-class devices (matched through the
// NetCfgInstanceId of the driver key, else the device key) and the status
// from the connection objects, else the adapter's operational state.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/standin/device_setup_standin.h"
#include "platform/standin/ip_helper_json.h"
#include "platform/standin/ip_helper_standin.h"
#include "platform/standin/network_class_json.h"
#include "platform/standin/network_connections_standin.h"
#include "platform/standin/network_list_json.h"
#include "record_forms.h"
#include "support/host_harness.h"

namespace tarvelix::network {
namespace {

using core::Json;
using test_support::Host;
using test_support::HostOptions;

constexpr const char* kDeviceMapEvent = "native.common.common.query.network.device.driver.map.count.elapsed.ms";
constexpr const char* kRowsEvent = "native.common.common.query.plugin.network.adapter.info.count.elapsed.ms";

// The names are in lower case with braces, while devices and connections spell the same GUIDs in
// other ways, so the join has to normalise them. VPN has no description, and the last adapter, of
// interface type 24 (software loopback), is missing from the expected rows.
constexpr const char* kAdapters = R"({"adapters": [
    {"adapterName": "{aaaaaaaa-0000-4000-8000-00000000000a}", "description": "Intel(R) Ethernet",
     "friendlyName": "Ethernet 2", "physicalAddress": "00:1A:2B:3C:4D:5E", "operStatus": 1},
    {"adapterName": "{bbbbbbbb-0000-4000-8000-00000000000b}", "description": "Wireless", "friendlyName": "Wi-Fi",
     "ifType": 71, "operStatus": 2},
    {"adapterName": "{cccccccc-0000-4000-8000-00000000000c}", "friendlyName": "VPN", "operStatus": 1},
    {"adapterName": "{dddddddd-0000-4000-8000-00000000000d}", "description": "Hyper-V Virtual Ethernet Adapter",
     "friendlyName": "vEthernet", "operStatus": 7},
    {"adapterName": "{eeeeeeee-0000-4000-8000-00000000000e}", "description": "Loopback", "friendlyName": "lo",
     "ifType": 24}]})";

// Builds a registry key with this one value. The type is a parameter because it decides whether
// the id is accepted.
Json instance_id(const char* type, Json data) { return {{"NetCfgInstanceId", {{"type", type}, {"data", data}}}}; }

// Five devices give three map entries: the two for B fall together, and the one for D is refused
// for its value type.
Json devices() {
  return {{"devices",
           Json::array({
               // Matched through its device key: the driver key has no such value.
               {{"instanceId", "PCI\\VEN_8086&DEV_15BC\\3&1"},
                {"service", "e1dexpress"},
                {"description", "Intel(R) Ethernet Connection I219-V"},
                {"driverKey", Json::object()},
                {"deviceKey", instance_id("REG_SZ", "{AAAAAAAA-0000-4000-8000-00000000000A}")}},
               // A later device with the same id supplies the texts.
               {{"instanceId", "PCI\\OLD"},
                {"service", "old"},
                {"description", "Old"},
                {"driverKey", instance_id("REG_SZ", "{BBBBBBBB-0000-4000-8000-00000000000B}")}},
               {{"instanceId", "PCI\\VEN_8087&DEV_2723\\4&1"},
                {"service", "Netwtw10"},
                {"description", "Intel(R) Wi-Fi 6 AX200"},
                {"driverKey", instance_id("REG_EXPAND_SZ", "bbbbbbbb-0000-4000-8000-00000000000b")}},
               // Unreadable instance id and an empty description.
               {{"service", "tap0901"},
                {"description", ""},
                {"driverKey", instance_id("REG_SZ", "{CCCCCCCC-0000-4000-8000-00000000000C}")}},
               // Only REG_SZ and REG_EXPAND_SZ ids count.
               {{"instanceId", "VMBUS\\1"},
                {"service", "VMSMP"},
                {"description", "Hyper-V"},
                {"driverKey", instance_id("REG_MULTI_SZ", Json::array({"{DDDDDDDD-0000-4000-8000-00000000000D}"}))}},
           })}};
}

// Only A and C have a connection object, so B and D show the fallback to the operational state.
// 65536 is the first value that doesn't fit in 16 bits.
constexpr const char* kConnections = R"({"connections": [
    {"guid": "AAAAAAAA-0000-4000-8000-00000000000A", "status": 2},
    {"guid": "CCCCCCCC-0000-4000-8000-00000000000C", "status": 65536}]})";

// The seed read from its JSON form; a form the reader refuses fails the test.
template <class Seed>
Seed parsed(std::expected<Seed, std::string> seed) {
  EXPECT_TRUE(seed) << seed.error();
  // EXPECT doesn't stop the function, so a refused form yields an empty seed instead of reading a
  // value that isn't there.
  return seed ? *std::move(seed) : Seed{};
}

HostOptions seeded(Json adapters, Json classes, Json connections) {
  HostOptions options;
  // Captured by copy, since the function is called by the host after these parameters are gone.
  options.seed = [=](platform::TestPlatform& platform) {
    platform.standins().ip_helper->seed(parsed(platform::standin::ip_helper_from_json(adapters)));
    platform.standins().device_setup->seed(parsed(platform::standin::network_class_from_json(classes)));
    platform.standins().network_connections->seed(parsed(platform::standin::network_list_from_json(connections)));
  };
  return options;
}

// The MAC address is taken as Json rather than text, so that a row can expect null for an adapter
// without one.
Json row(const char* name, const char* pnp, const char* service, const char* connection, int status, const char* guid,
         Json mac) {
  return {{"Name", name},
          {"PnpdeviceId", pnp},
          {"ServiceName", service},
          {"NetConnectionId", connection},
          {"NetConnectionStatus", status},
          {"Guid", guid},
          {"MacAddress", std::move(mac)}};
}

class PluginAdapters : public ::testing::Test {
 protected:
  void start(HostOptions options) {
    // A test may call this again with another seed: emplace destroys the previous host before it
    // builds the next.
    host.emplace(std::move(options));
    ASSERT_EQ(host->call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(host->wait_for_store());
  }

  // Optional because each test chooses its seed first, and the host can't be built without it.
  std::optional<Host> host;
};

TEST_F(PluginAdapters, JoinsTheAdapterListWithDevicesAndStatuses) {
  start(seeded(Json::parse(kAdapters), devices(), Json::parse(kConnections)));
  // Ethernet 2 shows its connection's status 2, not its operational state 1. Names come from the
  // device description, then the adapter's description, then the friendly name: vEthernet has no
  // matched device and uses the second, VPN the third.
  EXPECT_EQ(host->call("query_plugin_network_adapter_info"),
            Json({{"ok", Json::array({
                             row("Intel(R) Ethernet Connection I219-V", "PCI\\VEN_8086&DEV_15BC\\3&1", "e1dexpress",
                                 "Ethernet 2", 2, "AAAAAAAA-0000-4000-8000-00000000000A", "00:1A:2B:3C:4D:5E"),
                             // No connection object: the operational state (down).
                             row("Intel(R) Wi-Fi 6 AX200", "PCI\\VEN_8087&DEV_2723\\4&1", "Netwtw10", "Wi-Fi", 2,
                                 "BBBBBBBB-0000-4000-8000-00000000000B", nullptr),
                             // A status beyond 16 bits is 0; an empty description leaves the adapter's name.
                             row("VPN", "", "tap0901", "VPN", 0, "CCCCCCCC-0000-4000-8000-00000000000C", nullptr),
                             row("Hyper-V Virtual Ethernet Adapter", "", "", "vEthernet", 7,
                                 "DDDDDDDD-0000-4000-8000-00000000000D", nullptr),
                         })}}));
  // Three distinct ids from five devices, and below it four rows from five adapters: both
  // observations count results, not what was read.
  EXPECT_EQ(stable_records(*host, kDeviceMapEvent, 1), std::vector{observation(3)});
  EXPECT_EQ(stable_records(*host, kRowsEvent, 1), std::vector{observation(4)});
  EXPECT_TRUE(host->records("native.query_plugin_network_adapter_info.started").empty());
  EXPECT_EQ(host->records("native.query_plugin_network_adapter_info.finished", 1).size(), 1u);
}

TEST_F(PluginAdapters, DeviceFailuresWarnAndLeaveTheRows) {
  Json failing = devices();
  // With no device list at all each adapter must still get its row. Win32 code 5 appears in the
  // warning as the HRESULT 0x80070005.
  failing["classListFailure"] = 5u;
  start(seeded(Json::parse(kAdapters), failing, Json::object()));
  const Json answer = host->call("query_plugin_network_adapter_info");
  // An ASSERT, because the next check reads the first row.
  ASSERT_EQ(answer["ok"].size(), 4u) << answer;
  // Without devices and connections the row is filled from the adapter alone: its own description,
  // empty device texts, and the operational state 1 as status.
  EXPECT_EQ(answer["ok"][0], row("Intel(R) Ethernet", "", "", "Ethernet 2", 1, "AAAAAAAA-0000-4000-8000-00000000000A",
                                 "00:1A:2B:3C:4D:5E"));
  EXPECT_EQ(
      stable_records(*host, "native.common.common.setupdigetclassdevsw.network.devices.failed", 1),
      std::vector{warning("[COMMON] SetupDiGetClassDevsW network devices failed: Access is denied. (0x80070005)")});
  // A device list that failed leaves no count, so that it can't be mistaken for a machine with no
  // devices.
  EXPECT_TRUE(host->records(kDeviceMapEvent).empty());

  // The enumeration ends early: the devices read before stay.
  Json partial = devices();
  // Device 0 is read and the step to index 1 fails, so only A is mapped. Wi-Fi loses its PnP id
  // although a matching device stands later in the list, and the count is 1. Here the code is
  // printed as the plain number 13.
  partial["enumerationFailure"] = {{"index", 1u}, {"code", 13u}};
  start(seeded(Json::parse(kAdapters), partial, Json::object()));
  const Json rows = host->call("query_plugin_network_adapter_info")["ok"];
  EXPECT_EQ(rows[0]["PnpdeviceId"], "PCI\\VEN_8086&DEV_15BC\\3&1");
  EXPECT_EQ(rows[1]["PnpdeviceId"], "");
  EXPECT_EQ(stable_records(*host, "native.common.common.setupdienumdeviceinfo.network.device.index.failed", 1),
            std::vector{warning("[COMMON] SetupDiEnumDeviceInfo network device index=1 failed: 13")});
  EXPECT_EQ(stable_records(*host, kDeviceMapEvent, 1), std::vector{observation(1)});
}

TEST_F(PluginAdapters, OnlyTheAdapterListCanFailIt) {
  // Result 8 fails the adapter list itself. There are no rows to fall back on, so the command
  // answers with an error instead of a warning.
  start(seeded(Json::parse(R"({"adaptersResult": 8})"), devices(), Json::object()));
  const Json failed = host->call("query_plugin_network_adapter_info");
  // The error id is copied from the answer, so the comparison fixes the other fields and leaves
  // the id's value open.
  EXPECT_EQ(failed, Json({{"err",
                           {{"__native_log_error", 1},
                            {"original", "GetAdaptersAddresses failed: 8"},
                            {"error_id", failed["err"]["error_id"]}}}}));
  // The devices are readable in this seed, so the missing observation shows that the query ends
  // before it reports on them.
  EXPECT_TRUE(host->records(kDeviceMapEvent).empty());

  // No adapters at all: an empty answer, after both observations.
  start(seeded(Json::parse(R"({"adapters": []})"), devices(), Json::object()));
  EXPECT_EQ(host->call("query_plugin_network_adapter_info"), Json({{"ok", Json::array()}}));
  // An empty adapter list is not a failure and doesn't cut the query short: the devices are still
  // mapped, giving 3, and the row count is reported as 0.
  EXPECT_EQ(stable_records(*host, kDeviceMapEvent, 1), std::vector{observation(3)});
  EXPECT_EQ(stable_records(*host, kRowsEvent, 1), std::vector{observation(0)});
}

}  // namespace
}  // namespace tarvelix::network

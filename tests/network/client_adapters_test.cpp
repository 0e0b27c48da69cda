// The client adapter list: the inventory rows without Bluetooth PAN
// adapters, marked wireless from the IP Helper list and physical from the
// network class key, matched by GUID in any brace and case form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device_setup.h"
#include "platform/platform.h"
#include "platform/standin/ip_helper_json.h"
#include "platform/standin/ip_helper_standin.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/wmi_standin.h"
#include "support/host_harness.h"

namespace tarvelix::network {
namespace {

using core::Json;
using platform::RegistryKey;
using platform::RegistryValue;
using platform::WmiRow;
using platform::WmiValue;
using test_support::Host;
using test_support::HostOptions;

// An adapter's GUID comes in differing forms across the three sources: Ethernet is lower case in
// the inventory and the adapter list but upper case in the registry, and braces come and go for
// Wi-Fi. The expected marks are found only if these forms reduce to one key.
constexpr const char* kEthernetGuidText = "aaaaaaaa-0000-4000-8000-00000000000a";
constexpr const char* kWifiGuidText = "BBBBBBBB-0000-4000-8000-00000000000B";
constexpr const char* kVirtual = "CCCCCCCC-0000-4000-8000-00000000000C";
constexpr const char* kUnmarked = "DDDDDDDD-0000-4000-8000-00000000000D";

// NetConnectionID is derived from the name, and row() builds the expected value the same way.
// MACAddress is left null, which the answer must pass on as null.
WmiRow adapter(const std::string& name, const std::string& service, const std::string& pnp, const std::string& guid,
               std::uint16_t status = 2) {
  return WmiRow({{"Name", WmiValue::text(name)},
                 {"PNPDeviceID", WmiValue::text(pnp)},
                 {"ServiceName", WmiValue::text(service)},
                 {"NetConnectionID", WmiValue::text(name + " connection")},
                 {"NetConnectionStatus", WmiValue::uint16(status)},
                 {"GUID", WmiValue::text(guid)},
                 {"MACAddress", WmiValue()}});
}

std::vector<WmiRow> inventory() {
  // The three PAN rows give themselves away differently: the first by its service name, the others
  // by a PNP device id containing bthpan in upper or mixed case. They sit between the kept rows,
  // so the test also sees that dropping them preserves the order of the other four.
  return {
      adapter("Ethernet", "e1dexpress", "PCI\\VEN_8086", "{" + std::string(kEthernetGuidText) + "}"),
      adapter("PAN by service", "bthpan", "SWD\\PAN", "{EEEEEEEE-0000-4000-8000-000000000001}"),
      adapter("Wi-Fi", "Netwtw10", "PCI\\VEN_8087", std::string("{") + kWifiGuidText + "}", 7),
      adapter("PAN by bus", "BthEnum", "bth\\MS_BTHPAN\\7&1", "{EEEEEEEE-0000-4000-8000-000000000002}"),
      adapter("Virtual", "VMSMP", "VMBUS\\{1}", std::string("{") + kVirtual + "}"),
      adapter("PAN by device", "other", "SWD\\xBthPanx\\1", "{EEEEEEEE-0000-4000-8000-000000000003}"),
      adapter("Unmarked", "tap0901", "ROOT\\NET\\0000", std::string("{") + kUnmarked + "}"),
  };
}

// The adapter list names the Wi-Fi adapter in lower case with braces; it is
// down, which does not matter.
Json ip_helper_seed() {
  // Interface type 71 is IEEE 802.11 and 6 is Ethernet. Virtual and Unmarked are not in this list,
  // and the test expects them to count as not wireless.
  return Json::parse(std::string(R"({"adapters": [
      {"adapterName": "{aaaaaaaa-0000-4000-8000-00000000000a}", "ifType": 6},
      {"adapterName": "{bbbbbbbb-0000-4000-8000-00000000000b}", "ifType": 71, "operStatus": 2}]})"));
}

const RegistryKey kClassKey{platform::RegistryHive::local_machine, std::string(platform::network_adapter_class_key)};

void write_subkey(platform::Registry& registry, const std::string& name,
                  std::vector<std::pair<std::string, RegistryValue>> values) {
  const RegistryKey key{kClassKey.hive, kClassKey.path + "\\" + name};
  ASSERT_TRUE(registry.create_key(key));
  for (const auto& [value_name, value] : values) ASSERT_TRUE(registry.write_value(key, value_name, value));
}

// The marks expected from these values: Ethernet true, since 0x84 & 7 = 4; Wi-Fi true from a plain
// 4; Virtual false, since 5 has the lowest bit set as well; Unmarked null.
void seed_class_key(platform::standin::RegistryStandin& registry) {
  // Only the lowest three bits count; a later subkey for the same adapter wins.
  write_subkey(registry, "0000",
               {{"NetCfgInstanceId", RegistryValue::string("{AAAAAAAA-0000-4000-8000-00000000000A}")},
                {"Characteristics", RegistryValue::dword(0x84)}});
  // Covers two further value types: an id stored as an expandable string, without braces, and a
  // big-endian number.
  write_subkey(registry, "0001",
               {{"NetCfgInstanceId", RegistryValue::expand_string(kWifiGuidText)},
                {"Characteristics", RegistryValue::dword_big_endian(0x4)}});
  write_subkey(registry, "0002",
               {{"NetCfgInstanceId", RegistryValue::string(kVirtual)}, {"Characteristics", RegistryValue::dword(0x4)}});
  // Same id as 0002, whose 0x4 alone would mean physical. The 0x5 here turns the mark to false, so
  // the order in which subkeys are read matters.
  write_subkey(registry, "0003",
               {{"NetCfgInstanceId", RegistryValue::string(kVirtual)}, {"Characteristics", RegistryValue::dword(0x5)}});
  // Nothing usable: bits 0, a text, a short number, no id.
  write_subkey(
      registry, "0004",
      {{"NetCfgInstanceId", RegistryValue::string(kUnmarked)}, {"Characteristics", RegistryValue::dword(0x80)}});
  write_subkey(
      registry, "0005",
      {{"NetCfgInstanceId", RegistryValue::string(kUnmarked)}, {"Characteristics", RegistryValue::string("4")}});
  write_subkey(
      registry, "0006",
      {{"NetCfgInstanceId", RegistryValue::string(kUnmarked)}, {"Characteristics", RegistryValue::binary({4, 0})}});
  write_subkey(registry, "0007", {{"Characteristics", RegistryValue::dword(0x4)}});
  write_subkey(registry, "Properties", {});
  // One subkey that cannot be opened must not spoil the walk: the marks from the numbered subkeys
  // are still expected.
  ASSERT_TRUE(registry.set_key_permissions({kClassKey.hive, kClassKey.path + "\\Properties"},
                                           platform::standin::KeyPermissions::none));
}

HostOptions seeded(std::function<void(platform::TestPlatform&)> more = {}) {
  HostOptions options;
  options.seed = [more = std::move(more)](platform::TestPlatform& platform) {
    platform.standins().wmi->seed_rows(
        platform::wmi_namespaces::cimv2,
        {"Win32_NetworkAdapter",
         {"Name", "PNPDeviceID", "ServiceName", "NetConnectionID", "NetConnectionStatus", "GUID", "MACAddress"}},
        inventory());
    platform.standins().ip_helper->seed(*platform::standin::ip_helper_from_json(ip_helper_seed()));
    seed_class_key(*platform.standins().registry);
    // Runs last so that a test can replace what was just seeded. The check matters because calling
    // an empty std::function throws.
    if (more) more(platform);
  };
  return options;
}

// Expected row in the answer's own spelling, such as PnpdeviceId for the WMI column PNPDeviceID.
// physical is Json rather than bool because it has three outcomes: true, false, and null for an
// adapter without a usable mark.
Json row(const std::string& name, const std::string& service, const std::string& pnp, const std::string& guid,
         std::uint16_t status, bool wireless, Json physical) {
  return {{"Name", name},
          {"PnpdeviceId", pnp},
          {"ServiceName", service},
          {"NetConnectionId", name + " connection"},
          {"NetConnectionStatus", status},
          {"Guid", guid},
          {"MacAddress", nullptr},
          {"IsWireless", wireless},
          {"PhysicalAdapter", std::move(physical)}};
}

TEST(ClientNetworkAdapters, MarksEachRowAndLeavesBluetoothPanOut) {
  Host host(seeded());
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());

  // Four of the seven inventory rows remain, in inventory order. Wi-Fi is wireless although its
  // status is 7 and its interface is down. Virtual shows false and Unmarked null, two answers a
  // caller has to tell apart.
  const Json expected = Json::array({
      row("Ethernet", "e1dexpress", "PCI\\VEN_8086", "{" + std::string(kEthernetGuidText) + "}", 2, false, true),
      row("Wi-Fi", "Netwtw10", "PCI\\VEN_8087", std::string("{") + kWifiGuidText + "}", 7, true, true),
      row("Virtual", "VMSMP", "VMBUS\\{1}", std::string("{") + kVirtual + "}", 2, false, false),
      row("Unmarked", "tap0901", "ROOT\\NET\\0000", std::string("{") + kUnmarked + "}", 2, false, nullptr),
  });
  const Json answer = host.call("query_client_network_adapter_info");
  EXPECT_EQ(answer, Json({{"ok", expected}}));
  std::vector<std::string> keys;
  for (const auto& item : answer["ok"][0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"Name", "PnpdeviceId", "ServiceName", "NetConnectionId", "NetConnectionStatus",
                                      "Guid", "MacAddress", "IsWireless", "PhysicalAdapter"}));

  // A query: no start record; the completion carries the rows.
  EXPECT_TRUE(host.records("native.query_client_network_adapter_info.started").empty());
  const auto finished = host.records("native.query_client_network_adapter_info.finished", 1);
  ASSERT_EQ(finished.size(), 1u);
  // Both sides go through RecordJson, so like is compared with like. A record without details
  // falls back to {}, whose result is null, and the comparison fails instead of throwing.
  EXPECT_EQ(logstore::RecordJson::parse(finished[0].value("details_json", "{}"))["result"],
            logstore::RecordJson::parse(expected.dump()));
}

TEST(ClientNetworkAdapters, UnreadableMarksLeaveRowsListed) {
  // The adapter list fails and the class key cannot be opened.
  Host host(seeded([](platform::TestPlatform& platform) {
    platform.standins().ip_helper->seed(
        *platform::standin::ip_helper_from_json(Json::parse(R"({"adaptersResult": 8})")));
    // Access is taken from the class key itself, not from one subkey as in seed_class_key, so no
    // mark can be read.
    ASSERT_TRUE(platform.standins().registry->set_key_permissions(kClassKey, platform::standin::KeyPermissions::none));
  }));
  const Json answer = host.call("query_client_network_adapter_info");
  ASSERT_TRUE(answer["ok"].is_array()) << answer;
  // Still four rows: leaving out the PAN adapters needs the inventory alone.
  ASSERT_EQ(answer["ok"].size(), 4u);
  for (const auto& adapter : answer["ok"]) {
    // The fallbacks differ: an unknown wireless state reads as false, an unknown physical state as
    // null.
    EXPECT_EQ(adapter["IsWireless"], false) << adapter;
    EXPECT_EQ(adapter["PhysicalAdapter"], nullptr) << adapter;
  }
}

TEST(ClientNetworkAdapters, TheInventorysFailureIsTheAnswer) {
  HostOptions options;
  options.seed = [](platform::TestPlatform& platform) {
    seed_class_key(*platform.standins().registry);
    platform.standins().wmi->seed_failure(
        platform::wmi_namespaces::cimv2,
        {"Win32_NetworkAdapter",
         {"Name", "PNPDeviceID", "ServiceName", "NetConnectionID", "NetConnectionStatus", "GUID", "MACAddress"}},
        {0x80041001, "provider failed"});
  };
  Host host(options);
  // The text carries the code but not the seeded description. error_id is null because this test
  // does not start the telemetry store.
  EXPECT_EQ(host.call("query_client_network_adapter_info"),
            Json({{"err",
                   {{"__native_log_error", 1},
                    {"original", "query wmi network adapter info error: HRESULT Call failed with: 0x80041001"},
                    {"error_id", nullptr}}}}));
}

}  // namespace
}  // namespace tarvelix::network

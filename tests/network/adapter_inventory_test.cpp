// The adapter inventory over the WMI stand-in's rows: the query it sends,
// the row rules, the JSON form and the failures that end the whole query.

#include "network/adapter_inventory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/standin/wmi_standin.h"
#include "support/host_harness.h"

namespace tarvelix::network {
namespace {

using core::Json;
using platform::WmiProperty;
using platform::WmiRow;
using platform::WmiValue;
using test_support::Host;
using test_support::HostOptions;

// Describes the seeded class. Speed is listed here and filled in the rows although the inventory
// does not select it, so its absence from the query and the JSON is tested.
const platform::WmiClass kAdapterClass{
    "Win32_NetworkAdapter",
    {"Name", "PNPDeviceID", "ServiceName", "NetConnectionID", "NetConnectionStatus", "GUID", "MACAddress", "Speed"}};

WmiValue text(const char* value) { return WmiValue::text(value); }

// The trailing blank in the name and the braced lower-case GUID are deliberate: they would reveal
// trimming or a change of case. Only the MAC is a parameter, since it alone may be null or empty
// in a row that still reads well.
std::vector<WmiProperty> ethernet_properties(WmiValue mac = text("00:15:5D:01:02:03")) {
  return {{"Name", text("Intel(R) Ethernet ")},
          {"PNPDeviceID", text("PCI\\VEN_8086&DEV_15BC\\3&1")},
          {"ServiceName", text("e1dexpress")},
          {"NetConnectionID", text("Ethernet 2")},
          {"NetConnectionStatus", WmiValue::uint16(2)},
          {"GUID", text("{1d5e6a7b-0000-4000-8000-00000000000a}")},
          {"MACAddress", std::move(mac)},
          {"Speed", WmiValue::uint64(1000000000)}};
}

// Works on its own copy of the row and keeps the property order. A name that matches nothing
// changes nothing and raises no error, so a misspelt name in a case would leave a good row behind.
std::vector<WmiProperty> with(std::vector<WmiProperty> row, const std::string& name, WmiValue value) {
  for (auto& property : row) {
    if (property.name == name) property.value = value;
  }
  return row;
}

struct Inventory {
  explicit Inventory(std::vector<WmiRow> rows) {
    wmi.seed_rows(platform::wmi_namespaces::cimv2, kAdapterClass, std::move(rows));
  }
  platform::standin::WmiStandin wmi;
};

TEST(QueryWmiNetworkAdapters, SendsItsQueryAndKeepsValuesAndOrderAsWmiGivesThem) {
  // Four rows go in and three come out. The second has a null NetConnectionID, so the WHERE clause
  // drops it before its missing properties could fail the query. The status values 65535 and 0 are
  // the ends of the accepted range and arrive as different integer types, so the value counts and
  // not the type.
  Inventory inventory({WmiRow(ethernet_properties()),
                       WmiRow({{"Name", text("WAN Miniport (IP)")}, {"NetConnectionID", WmiValue()}}),
                       WmiRow(with(with(ethernet_properties(WmiValue()), "NetConnectionID", text("Wi-Fi")),
                                   "NetConnectionStatus", WmiValue::uint32(65535))),
                       WmiRow(with(ethernet_properties(text("")), "NetConnectionStatus", WmiValue::sint64(0)))});
  const auto adapters = query_wmi_network_adapters(inventory.wmi);
  // Stops on failure, since the lines below dereference the result.
  ASSERT_TRUE(adapters) << adapters.error();

  // One query is expected, with its exact text and column order.
  EXPECT_EQ(inventory.wmi.sent_queries(),
            std::vector<platform::standin::WmiQueryRecord>(
                {{"ROOT\\CIMV2",
                  "SELECT Name,PNPDeviceID,ServiceName,NetConnectionID,NetConnectionStatus,GUID,MACAddress FROM "
                  "Win32_NetworkAdapter WHERE NetConnectionID IS NOT NULL"}}));
  // No trimming or change of case; an empty or null MAC is null.
  EXPECT_EQ(Json(*adapters), Json::parse(R"([
    {"Name": "Intel(R) Ethernet ", "PnpdeviceId": "PCI\\VEN_8086&DEV_15BC\\3&1", "ServiceName": "e1dexpress",
     "NetConnectionId": "Ethernet 2", "NetConnectionStatus": 2, "Guid": "{1d5e6a7b-0000-4000-8000-00000000000a}",
     "MacAddress": "00:15:5D:01:02:03"},
    {"Name": "Intel(R) Ethernet ", "PnpdeviceId": "PCI\\VEN_8086&DEV_15BC\\3&1", "ServiceName": "e1dexpress",
     "NetConnectionId": "Wi-Fi", "NetConnectionStatus": 65535, "Guid": "{1d5e6a7b-0000-4000-8000-00000000000a}",
     "MacAddress": null},
    {"Name": "Intel(R) Ethernet ", "PnpdeviceId": "PCI\\VEN_8086&DEV_15BC\\3&1", "ServiceName": "e1dexpress",
     "NetConnectionId": "Ethernet 2", "NetConnectionStatus": 0, "Guid": "{1d5e6a7b-0000-4000-8000-00000000000a}",
     "MacAddress": null}])"));
  // The keys keep the record's order on the wire.
  std::vector<std::string> keys;
  // Kept in a named object because items() refers to the Json it is called on, which must outlive
  // the loop.
  const Json first = adapters->front();
  for (const auto& item : first.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"Name", "PnpdeviceId", "ServiceName", "NetConnectionId",
                                            "NetConnectionStatus", "Guid", "MacAddress"}));
}

TEST(QueryWmiNetworkAdapters, OneUnreadableRowFailsTheWholeQuery) {
  const std::string prefix = "query wmi network adapter info error: ";
  // Messages use the record's spelling of a property, so a null GUID is reported as "Guid". For
  // the status, 65536 is one past the limit, and the largest 64-bit value must print unsigned and
  // not as -1. A floating-point 2.0 and the string "2" are refused although they look like a valid
  // status.
  const std::vector<std::pair<std::vector<WmiProperty>, std::string>> cases = {
      {with(ethernet_properties(), "GUID", WmiValue()), "property Guid: expected a string, found null"},
      {with(ethernet_properties(), "ServiceName", WmiValue::uint8(1)),
       "property ServiceName: expected a string, found an integer"},
      {with(ethernet_properties(), "MACAddress", WmiValue::boolean(true)),
       "property MacAddress: expected a string or null, found a boolean"},
      {with(ethernet_properties(), "NetConnectionStatus", WmiValue::uint32(65536)),
       "property NetConnectionStatus: expected an integer from 0 to 65535, found 65536"},
      {with(ethernet_properties(), "NetConnectionStatus", WmiValue::sint16(-1)),
       "property NetConnectionStatus: expected an integer from 0 to 65535, found -1"},
      {with(ethernet_properties(), "NetConnectionStatus", WmiValue::uint64(18446744073709551615u)),
       "property NetConnectionStatus: expected an integer from 0 to 65535, found 18446744073709551615"},
      {with(ethernet_properties(), "NetConnectionStatus", WmiValue::real64(2.0)),
       "property NetConnectionStatus: expected an integer from 0 to 65535, found a floating-point number"},
      {with(ethernet_properties(), "NetConnectionStatus", text("2")),
       "property NetConnectionStatus: expected an integer from 0 to 65535, found a string"},
      {with(ethernet_properties(), "NetConnectionStatus", WmiValue()),
       "property NetConnectionStatus: expected an integer from 0 to 65535, found null"},
  };
  for (const auto& [bad, detail] : cases) {
    // The good row comes first, so a query that returned the rows read before the bad one would
    // fail here.
    Inventory inventory({WmiRow(ethernet_properties()), WmiRow(bad)});
    EXPECT_EQ(query_wmi_network_adapters(inventory.wmi), std::unexpected(prefix + detail));
  }

  platform::standin::WmiStandin failing;
  // The error text carries the code alone; the seeded message "provider failed" does not appear in
  // it.
  failing.seed_failure(platform::wmi_namespaces::cimv2, kAdapterClass, {0x80041001, "provider failed"});
  EXPECT_EQ(query_wmi_network_adapters(failing), std::unexpected(prefix + "HRESULT Call failed with: 0x80041001"));
  // With no class seeded the query itself fails, and it gives an error with the same prefix, not
  // an empty list.
  platform::standin::WmiStandin without_class;
  EXPECT_EQ(query_wmi_network_adapters(without_class),
            std::unexpected(prefix + "HRESULT Call failed with: 0x80041010"));
}

// Rows are handed over through a callback because the platform they go into is supplied by the
// host. The lambda owns them and, not being mutable, passes on a copy, so a second run would seed
// the same rows.
HostOptions seeded(std::vector<WmiRow> rows) {
  HostOptions options;
  options.seed = [rows = std::move(rows)](platform::TestPlatform& platform) {
    platform.standins().wmi->seed_rows(platform::wmi_namespaces::cimv2, kAdapterClass, rows);
  };
  return options;
}

// Runs the same query through the command: records come back under "ok", a failure under "err".
TEST(QueryNetworkAdapterInfoCommand, AnswersTheRowsOrTheInventorysError) {
  // The null MAC must still appear in the answer as a null key and not be left out.
  Host host(seeded({WmiRow(ethernet_properties(WmiValue()))}));
  EXPECT_EQ(host.call("query_network_adapter_info"),
            Json::parse(R"({"ok": [{"Name": "Intel(R) Ethernet ", "PnpdeviceId": "PCI\\VEN_8086&DEV_15BC\\3&1",
              "ServiceName": "e1dexpress", "NetConnectionId": "Ethernet 2", "NetConnectionStatus": 2,
              "Guid": "{1d5e6a7b-0000-4000-8000-00000000000a}", "MacAddress": null}]})"));

  // A null name makes the row unreadable. The inventory's message must reach the caller word for
  // word in "original", with a null error_id beside it.
  Host broken(seeded({WmiRow(with(ethernet_properties(), "Name", WmiValue()))}));
  EXPECT_EQ(broken.call("query_network_adapter_info"),
            Json({{"err",
                   {{"__native_log_error", 1},
                    {"original", "query wmi network adapter info error: property Name: expected a string, found null"},
                    {"error_id", nullptr}}}}));
}

}  // namespace
}  // namespace tarvelix::network

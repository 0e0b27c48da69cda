/*
 * Exercises an in-memory WMI provider: classes are seeded with declared properties and rows, then
 * queried in WQL or called by method, and the answers and error codes are compared with fixed
 * expectations. A fixture builds the same small machine anew for each of its tests, so the
 * recorded queries and method calls start empty every time. Queries pass through checks of
 * namespace, syntax, class and properties before rows are filtered, and the tests pin which check
 * answers first. The value type and the name comparison underneath are tested at the end without
 * the fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/standin/wmi_standin.h"
#include "platform/wmi.h"
#include "test_support.h"

namespace tarvelix::platform {
namespace {

using standin::WmiMethodRecord;
using standin::WmiStandin;

WmiValue text(const char* value) { return WmiValue::text(value); }

// A small machine: two connected adapters and a hidden one, their IP
// configurations, three routes and three Plug and Play devices.
class SeededWmi : public ::testing::Test {
 protected:
  // The rows differ just where the queries need them to. The third adapter has a null connection
  // name, which the usual IS NOT NULL condition must drop, and it leaves out declared properties
  // such as GUID.
  SeededWmi() {
    wmi.seed_rows(
        wmi_namespaces::cimv2,
        {"Win32_NetworkAdapter",
         {"Name", "PNPDeviceID", "ServiceName", "NetConnectionID", "NetConnectionStatus", "GUID", "MACAddress"}},
        {
            adapter("Intel(R) Ethernet", "PCI\\VEN_8086&DEV_15BC\\3&1", "Ethernet",
                    "{1D5E6A7B-0000-4000-8000-00000000000A}", text("00:15:5D:01:02:03")),
            adapter("VPN Client Adapter - VPN", "ROOT\\NET\\0000", "VPN - VPN Client",
                    "{2D5E6A7B-0000-4000-8000-00000000000B}", WmiValue()),
            WmiRow({{"Name", text("WAN Miniport (IP)")},
                    {"NetConnectionID", WmiValue()},
                    {"NetConnectionStatus", WmiValue()}}),
        });
    // The second SettingID is in lower case while the adapter's GUID is in upper case, and the
    // third belongs to no seeded adapter. Only configurations 0 and 2 are enabled, so a filter on
    // IPEnabled has something to leave out.
    wmi.seed_rows(wmi_namespaces::cimv2, {"Win32_NetworkAdapterConfiguration", {"__PATH", "SettingID", "IPEnabled"}},
                  {configuration(0, "{1D5E6A7B-0000-4000-8000-00000000000A}", true),
                   configuration(1, "{2d5e6a7b-0000-4000-8000-00000000000b}", false),
                   configuration(2, "{3D5E6A7B-0000-4000-8000-00000000000C}", true)});
    // Two default routes on interfaces 12 and 31 share their mask, and the third route shares
    // interface 12 with the first. So neither the mask nor the interface alone picks out the first
    // route, which the AND conditions rely on.
    wmi.seed_rows(wmi_namespaces::cimv2,
                  {"Win32_IP4RouteTable", {"Destination", "Mask", "NextHop", "InterfaceIndex", "Metric1"}},
                  {route("0.0.0.0", "0.0.0.0", "192.168.1.1", 12), route("10.0.0.0", "255.0.0.0", "0.0.0.0", 12),
                   route("0.0.0.0", "0.0.0.0", "10.8.0.1", 31)});
    // The second id has an X where the first has an underscore, which tells a LIKE wildcard from a
    // literal character. The third name carries quotes and brackets to test escaping in a plain
    // comparison.
    wmi.seed_rows(wmi_namespaces::cimv2,
                  {"Win32_PnPEntity",
                   {"HardwareID", "Manufacturer", "Name", "ClassGuid", "Status", "ConfigManagerErrorCode", "DeviceID"}},
                  {device("USB\\VID_0BDA&PID_8153\\000001", "Realtek USB GbE"),
                   device("USB\\VIDX0BDA&PID_8153\\000002", "Realtek USB GbE (clone)"),
                   device("USB\\VID_1234&PID_0001\\5&2", "Dock \"Pro\" [2]")});
  }

  // The MAC address comes as a WmiValue rather than a text, so that a row can hold a null there.
  // The status is 2 for every adapter made here.
  static WmiRow adapter(const char* name, const char* pnp_id, const char* connection, const char* guid, WmiValue mac) {
    return WmiRow({{"Name", text(name)},
                   {"PNPDeviceID", text(pnp_id)},
                   {"ServiceName", text("netsvc")},
                   {"NetConnectionID", text(connection)},
                   {"NetConnectionStatus", WmiValue::uint16(2)},
                   {"GUID", text(guid)},
                   {"MACAddress", std::move(mac)}});
  }
  // The object path names its instance by the Index key. The method test takes a path from here to
  // pick one of the seeded rows, so both must be built the same way.
  static WmiRow configuration(int index, const char* setting_id, bool enabled) {
    const std::string path = "\\\\HOST\\root\\cimv2:Win32_NetworkAdapterConfiguration.Index=" + std::to_string(index);
    return WmiRow(
        {{"__PATH", WmiValue::text(path)}, {"SettingID", text(setting_id)}, {"IPEnabled", WmiValue::boolean(enabled)}});
  }
  static WmiRow route(const char* destination, const char* mask, const char* next_hop, std::int32_t index) {
    return WmiRow({{"Destination", text(destination)},
                   {"Mask", text(mask)},
                   {"NextHop", text(next_hop)},
                   {"InterfaceIndex", WmiValue::sint32(index)},
                   {"Metric1", WmiValue::sint32(25)}});
  }
  // The id is used twice, as the DeviceID and as the first entry of the HardwareID list, so one
  // property is a text and the other an array of texts.
  static WmiRow device(const char* id, const char* name) {
    return WmiRow({{"HardwareID", WmiValue::texts({std::string(id), "USB\\Class_02"})},
                   {"Manufacturer", text("Realtek")},
                   {"Name", text(name)},
                   {"ClassGuid", text("{4d36e972-e325-11ce-bfc1-08002be10318}")},
                   {"Status", text("OK")},
                   {"ConfigManagerErrorCode", WmiValue::uint32(0)},
                   {"DeviceID", text(id)}});
  }

  // One property's text of every answered row.
  std::vector<std::string> column(std::string_view wql, std::string_view property) {
    // Placeholders stand in for a missing property or one that is not text, so such a row shows up
    // as a difference in the compared list instead of being skipped. A failed query is reported
    // here and then answers an empty list; a case that expects no rows therefore cannot pass by
    // failing.
    std::vector<std::string> texts;
    const auto rows = wmi.query(wmi_namespaces::cimv2, wql);
    EXPECT_TRUE(rows.has_value()) << wql << ": " << (rows ? "" : rows.error().detail);
    if (!rows) return texts;
    for (const auto& row : *rows) {
      const WmiValue* value = row.find(property);
      texts.push_back(!value ? "<absent>" : value->as_text() ? *value->as_text() : "<not text>");
    }
    return texts;
  }

  // Keeps the order in which the row holds its properties, so callers check order and spelling
  // together.
  std::vector<std::string> names(const WmiRow& row) {
    std::vector<std::string> out;
    for (const auto& property : row.properties()) out.push_back(property.name);
    return out;
  }

  WmiStandin wmi;
};

// Runs whole query texts and then checks the record of them. The property to read is sometimes
// spelled differently from the class, as with PnpdeviceId, so the lookup in the answered rows is
// tested along the way.
TEST_F(SeededWmi, AnswersTheQueriesOurCommandsSend) {
  struct Case {
    const char* wql;
    const char* property;
    std::vector<std::string> expected;
  };
  // In the LIKE case the C++ literal holds four backslashes, the query two, and the pattern one.
  // Matching also ignores case, as the pattern is in lower case and the ids are not. The pattern
  // "%%" matches every device, while Name = "Dock" matches none, because equality compares the
  // whole text.
  const std::vector<Case> cases = {
      {"SELECT Name,PNPDeviceID,ServiceName,NetConnectionID,NetConnectionStatus,GUID,MACAddress FROM "
       "Win32_NetworkAdapter WHERE NetConnectionID IS NOT NULL",
       "PnpdeviceId",
       {"PCI\\VEN_8086&DEV_15BC\\3&1", "ROOT\\NET\\0000"}},
      {"SELECT NetConnectionID, MACAddress, GUID FROM Win32_NetworkAdapter WHERE NetConnectionID IS NOT NULL",
       "NetConnectionID",
       {"Ethernet", "VPN - VPN Client"}},
      {"SELECT __PATH, SettingID FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled = TRUE",
       "SettingID",
       {"{1D5E6A7B-0000-4000-8000-00000000000A}", "{3D5E6A7B-0000-4000-8000-00000000000C}"}},
      {"SELECT * FROM Win32_IP4RouteTable WHERE  Mask=\"0.0.0.0\"", "NextHop", {"192.168.1.1", "10.8.0.1"}},
      // The device lookups: "%" around the id with its backslashes doubled;
      // the id's "_" matches any one character, so the clone is found too.
      {"SELECT HardwareId,Manufacturer,Name,ClassGuid,Status,ConfigManagerErrorCode,DeviceId FROM "
       "Win32_PnPEntity WHERE DeviceID LIKE \"%usb\\\\vid_0bda&%\"",
       "DeviceId",
       {"USB\\VID_0BDA&PID_8153\\000001", "USB\\VIDX0BDA&PID_8153\\000002"}},
      {"SELECT HardwareId,Manufacturer,Name,ClassGuid,Status,ConfigManagerErrorCode,DeviceId FROM "
       "Win32_PnPEntity WHERE DeviceID LIKE \"%%\"",
       "Name",
       {"Realtek USB GbE", "Realtek USB GbE (clone)", "Dock \"Pro\" [2]"}},
      {"SELECT HardwareId,Manufacturer,Name,ClassGuid,Status,ConfigManagerErrorCode,DeviceId FROM "
       "Win32_PnPEntity WHERE Name = \"Dock \\\"Pro\\\" [2]\"",
       "DeviceId",
       {"USB\\VID_1234&PID_0001\\5&2"}},
      {"SELECT Name FROM Win32_PnPEntity WHERE Name = \"Dock\"", "Name", {}},
  };
  // Each case sends exactly one query, which the comparison of the record below depends on.
  for (const auto& c : cases) EXPECT_EQ(column(c.wql, c.property), c.expected) << c.wql;

  std::vector<std::string> sent;
  for (const auto& record : wmi.sent_queries()) {
    EXPECT_EQ(record.name_space, wmi_namespaces::cimv2);
    sent.push_back(record.text);
  }
  // Stops the test if the counts differ, since the loop below uses one index for both lists. The
  // texts must be recorded unchanged and in the order sent, double spaces included.
  ASSERT_EQ(sent.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(sent[i], cases[i].wql);
}

TEST_F(SeededWmi, RowsCarryTheSelectedPropertiesInTheClassSpelling) {
  // Class and properties are asked for in other letter cases than they were seeded with; the rows
  // must come back in the seeded spelling.
  const auto rows = wmi.query("root\\cimv2",
                              "select netconnectionid, macaddress, guid from WIN32_NETWORKADAPTER "
                              "where NetConnectionID is not null");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  // The names follow the order of the SELECT list, not the order in which the class declares them,
  // where GUID comes before MACAddress.
  EXPECT_EQ(names(rows->front()), (std::vector<std::string>{"NetConnectionID", "MACAddress", "GUID"}));
  // Found without regard to case; a selected null stays present as null.
  ASSERT_NE(rows->back().find("macAddress"), nullptr);
  // The last row is the VPN adapter, seeded with a null MAC address. Name was seeded too but not
  // selected, so it must be absent rather than null.
  EXPECT_TRUE(rows->back().find("MACADDRESS")->is_null());
  EXPECT_EQ(rows->back().find("Name"), nullptr);

  const auto all = wmi.query(wmi_namespaces::cimv2, "SELECT * FROM Win32_IP4RouteTable");
  ASSERT_TRUE(all.has_value());
  // With a star the properties come in the order the class declares them.
  EXPECT_EQ(names(all->front()),
            (std::vector<std::string>{"Destination", "Mask", "NextHop", "InterfaceIndex", "Metric1"}));
}

TEST_F(SeededWmi, ConditionsCombineAndCompareByKind) {
  const char* select = "SELECT NextHop FROM Win32_IP4RouteTable WHERE ";
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"InterfaceIndex = 31", {"10.8.0.1"}},
      {"InterfaceIndex <> 31", {"192.168.1.1", "0.0.0.0"}},
      {"InterfaceIndex != 12.0", {"10.8.0.1"}},
      {"Mask = '0.0.0.0' AND InterfaceIndex = 12", {"192.168.1.1"}},
      {"Mask = '255.0.0.0' OR NextHop = '10.8.0.1'", {"0.0.0.0", "10.8.0.1"}},
      // AND binds before OR; parentheses change that.
      {"NextHop = '10.8.0.1' OR Mask = '0.0.0.0' AND InterfaceIndex = 99", {"10.8.0.1"}},
      {"(NextHop = '10.8.0.1' OR Mask = '0.0.0.0') AND InterfaceIndex = 12", {"192.168.1.1"}},
      // A number never equals a text, and a text never a number.
      {"InterfaceIndex = '12'", {}},
      {"Mask = 0", {}},
      {"Destination IS NULL", {}},
      {"Destination = NULL", {}},
      {"Destination <> NULL", {"192.168.1.1", "0.0.0.0", "10.8.0.1"}},
  };
  for (const auto& [condition, expected] : cases) {
    EXPECT_EQ(column(select + condition, "NextHop"), expected) << condition;
  }
}

// The hidden adapter's connection name is null, so <> 'Ethernet' does not select it, and its null
// status does not equal 2. Only IS NULL finds it.
TEST_F(SeededWmi, NullNeitherEqualsNorDiffers) {
  EXPECT_EQ(column("SELECT Name FROM Win32_NetworkAdapter WHERE NetConnectionID <> 'Ethernet'", "Name"),
            std::vector<std::string>{"VPN Client Adapter - VPN"});
  EXPECT_EQ(column("SELECT Name FROM Win32_NetworkAdapter WHERE NetConnectionID IS NULL", "Name"),
            std::vector<std::string>{"WAN Miniport (IP)"});
  EXPECT_EQ(column("SELECT Name FROM Win32_NetworkAdapter WHERE NetConnectionStatus = 2", "Name"),
            (std::vector<std::string>{"Intel(R) Ethernet", "VPN Client Adapter - VPN"}));
}

TEST_F(SeededWmi, BadQueriesFailWithTheWbemCodes) {
  struct Case {
    std::string_view name_space;
    const char* wql;
    std::uint32_t hresult;
    const char* detail;
  };
  // The order of checks shows in the second case: "not wql" does not parse, yet the unknown
  // namespace is reported. Unknown properties are refused in the SELECT list and in conditions
  // alike. Positions count from 0: "SELECT Name " is 12 characters long, so the word found in
  // place of FROM starts at 12.
  const std::vector<Case> cases = {
      {"ROOT\\StandardCimv2", "SELECT * FROM Win32_PnPEntity", wbem_errors::invalid_namespace,
       "no namespace ROOT\\StandardCimv2"},
      {"ROOT\\StandardCimv2", "not wql", wbem_errors::invalid_namespace, "no namespace ROOT\\StandardCimv2"},
      {wmi_namespaces::cimv2, "SELECT * FROM Win32_Battery", wbem_errors::invalid_class,
       "no class Win32_Battery in ROOT\\CIMV2"},
      {wmi_namespaces::cimv2, "SELECT Speed FROM Win32_NetworkAdapter", wbem_errors::invalid_query,
       "Speed is not a property of Win32_NetworkAdapter"},
      {wmi_namespaces::cimv2, "SELECT Name FROM Win32_NetworkAdapter WHERE Speed = 1", wbem_errors::invalid_query,
       "Speed is not a property of Win32_NetworkAdapter"},
      {wmi_namespaces::cimv2, "SELECT * FROM Win32_NetworkAdapter WHERE Speed IS NULL", wbem_errors::invalid_query,
       "Speed is not a property of Win32_NetworkAdapter"},
      {wmi_namespaces::cimv2, "SELECT Name Win32_NetworkAdapter", wbem_errors::invalid_query,
       "expected FROM at position 12"},
  };
  for (const auto& c : cases) {
    const auto rows = wmi.query(c.name_space, c.wql);
    ASSERT_FALSE(rows.has_value()) << c.wql;
    EXPECT_EQ(rows.error().hresult, c.hresult) << c.wql;
    EXPECT_EQ(rows.error().detail, c.detail) << c.wql;
  }
  // Queries that fail are recorded as well, even those refused for their namespace.
  EXPECT_EQ(wmi.sent_queries().size(), cases.size());
  // The text gives only the code; the detail is kept apart and does not appear in it.
  EXPECT_EQ((WmiError{wbem_errors::invalid_query, "x"}).text(), "HRESULT Call failed with: 0x80041017");
}

TEST_F(SeededWmi, AFailingProviderFailsOnlyItsOwnClass) {
  // Seeding a failure replaces the class seeded by the fixture, its property list included. Only
  // Name is declared from here on, which is why DeviceID, valid in the other tests, is then
  // answered as an invalid query and not with the provider's error.
  wmi.seed_failure(wmi_namespaces::cimv2, {"Win32_PnPEntity", {"Name"}}, WmiError{0x80070005, "provider refused"});
  const auto failed = wmi.query(wmi_namespaces::cimv2, "SELECT Name FROM Win32_PnPEntity");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (WmiError{0x80070005, "provider refused"}));
  // The query is still checked first, and other classes still answer.
  EXPECT_EQ(wmi.query(wmi_namespaces::cimv2, "SELECT DeviceID FROM Win32_PnPEntity").error().hresult,
            wbem_errors::invalid_query);
  EXPECT_EQ(column("SELECT Mask FROM Win32_IP4RouteTable WHERE Mask = '255.0.0.0'", "Mask").size(), 1u);
}

// Follows a method call from the object path to the row handed to the handler, then checks that
// each wrong part of the address has its own error code.
TEST_F(SeededWmi, AMethodRunsOnTheInstanceItsPathNames) {
  std::vector<WmiRow> instances;
  // Registered under a lower-case class name, while the calls use the usual spelling. The handler
  // keeps a reference to the local list, so it may only be called while this test body runs; the
  // list shows which instances it was given and how often.
  wmi.add_method(wmi_namespaces::cimv2, "win32_networkadapterconfiguration", "SetDNSServerSearchOrder",
                 [&](const WmiRow& instance, const WmiRow&) -> std::expected<std::optional<WmiRow>, WmiError> {
                   instances.push_back(instance);
                   return WmiRow({{"ReturnValue", WmiValue::uint32(0)}});
                 });
  // The row is a temporary and the text belongs to it, so the string is copied out within the same
  // statement. Only the Index in the path matters, which is why the setting id can be left empty.
  const std::string path = *configuration(2, "", true).find("__PATH")->as_text();
  const WmiRow inputs({{"DNSServerSearchOrder", WmiValue()}});
  const auto exec = [&](std::string_view name_space, std::string_view class_name, std::string_view object_path,
                        std::string_view method) {
    return wmi.exec_method(name_space, class_name, object_path, method, inputs);
  };
  const std::expected<std::optional<WmiRow>, WmiError> done = WmiRow({{"ReturnValue", WmiValue::uint32(0)}});
  // The namespace has a forward slash and lower case, and the method name is in lower case; both
  // must still reach the handler, and its answer must come back unchanged.
  EXPECT_EQ(exec("root/cimv2", "Win32_NetworkAdapterConfiguration", path, "setdnsserversearchorder"), done);
  ASSERT_EQ(instances.size(), 1u);
  // Index 2 is the configuration with this SettingID, so the handler received the seeded row and
  // not merely the path.
  EXPECT_EQ(*instances[0].find("SettingID"), text("{3D5E6A7B-0000-4000-8000-00000000000C}"));

  struct Failure {
    const char* name_space;
    const char* class_name;
    std::string object_path;
    const char* method;
    std::uint32_t hresult;
  };
  // Each row spoils one part of the good call. A class that exists but lacks the method differs
  // from a class that does not exist. Adding "0" to the path turns Index=2 into Index=20, which no
  // row has, so the path must match to its end.
  for (const auto& failure : {
           Failure{"ROOT\\WMI", "Win32_NetworkAdapterConfiguration", path, "SetDNSServerSearchOrder",
                   wbem_errors::invalid_namespace},
           Failure{"ROOT\\CIMV2", "Win32_NetworkAdapter", path, "SetDNSServerSearchOrder", wbem_errors::invalid_method},
           Failure{"ROOT\\CIMV2", "Win32_Nothing", path, "SetDNSServerSearchOrder", wbem_errors::invalid_class},
           Failure{"ROOT\\CIMV2", "Win32_NetworkAdapterConfiguration", path, "EnableDHCP", wbem_errors::invalid_method},
           Failure{"ROOT\\CIMV2", "Win32_NetworkAdapterConfiguration", path + "0", "SetDNSServerSearchOrder",
                   wbem_errors::not_found},
       }) {
    const auto answer = exec(failure.name_space, failure.class_name, failure.object_path, failure.method);
    ASSERT_FALSE(answer) << failure.class_name << " " << failure.method;
    EXPECT_EQ(answer.error().hresult, failure.hresult) << answer.error().detail;
  }
  // Still one: none of the failed calls may reach the handler.
  EXPECT_EQ(instances.size(), 1u);
  const auto sent = wmi.sent_methods();
  // One good call and five failed ones. The record keeps the caller's own spelling of namespace
  // and method, not the registered one.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0], (WmiMethodRecord{"root/cimv2", "Win32_NetworkAdapterConfiguration", path,
                                      "setdnsserversearchorder", inputs}));
}

// Four threads send 50 queries each, so a query lost to unguarded recording would bring the count
// below 200.
TEST_F(SeededWmi, ConcurrentQueriesAreAllRecorded) {
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([this] {
      for (int j = 0; j < 50; ++j) {
        EXPECT_TRUE(wmi.query(wmi_namespaces::cimv2, "SELECT Mask FROM Win32_IP4RouteTable").has_value());
      }
    });
  }
  // Destroying a jthread joins it, so all queries have ended before the count is read.
  threads.clear();
  EXPECT_EQ(wmi.sent_queries().size(), 200u);
}

// An accessor answers nothing when the value does not fit its result, rather than wrapping or
// converting: -128 has no unsigned form, the largest uint64 has no signed one, and 1.5 is not cut
// to 1.
TEST(WmiValue, KeepsTheTypeAndAnswersOnlyWhatFits) {
  EXPECT_TRUE(WmiValue().is_null());
  EXPECT_EQ(WmiValue::uint16(65535).type(), WmiType::uint16);
  EXPECT_EQ(WmiValue::sint8(-128).as_int64(), -128);
  EXPECT_EQ(WmiValue::sint8(-128).as_uint64(), std::nullopt);
  EXPECT_EQ(WmiValue::uint64(18446744073709551615u).as_int64(), std::nullopt);
  EXPECT_EQ(WmiValue::uint64(18446744073709551615u).as_uint64(), 18446744073709551615u);
  EXPECT_EQ(WmiValue::sint64(-1).as_int64(), -1);
  EXPECT_TRUE(WmiValue::uint8(7).is_integer());
  EXPECT_FALSE(WmiValue::real32(1.5f).is_integer());
  // 1.5 is exact in both float and double, so widening it leaves an equal number.
  EXPECT_EQ(WmiValue::real32(1.5f).as_real(), 1.5);
  EXPECT_EQ(WmiValue::real32(1.5f).as_int64(), std::nullopt);
  EXPECT_EQ(WmiValue::boolean(false).as_bool(), false);
  EXPECT_EQ(WmiValue::boolean(false).as_text(), nullptr);
  EXPECT_NE(WmiValue::uint16(1), WmiValue::uint32(1));  // the width is part of the value

  const auto list = WmiValue::texts({"a", "b"});
  EXPECT_TRUE(list.is_array());
  // An array reports the type of its elements, so type() alone cannot tell a text from a list of
  // texts; is_array() does.
  EXPECT_EQ(list.type(), WmiType::string);
  ASSERT_NE(list.elements(), nullptr);
  EXPECT_EQ(*list.elements()->at(1).as_text(), "b");
  // The text accessor answers nothing for an array, even when its elements are texts.
  EXPECT_EQ(list.as_text(), nullptr);
  EXPECT_FALSE(list.is_integer());

  const auto numbers = WmiValue::array(WmiType::uint16, {WmiValue::uint16(1), WmiValue::uint16(2)});
  ASSERT_TRUE(numbers.has_value());
  EXPECT_EQ(numbers->elements()->size(), 2u);
  // Every element must have the declared type exactly: a sint16 is refused among uint16 even
  // though 2 fits both.
  EXPECT_EQ(WmiValue::array(WmiType::uint16, {WmiValue::uint16(1), WmiValue::sint16(2)}), std::nullopt);
  // The list reports the type string, but it is itself an array, and arrays do not nest.
  EXPECT_EQ(WmiValue::array(WmiType::string, {list}), std::nullopt);
  EXPECT_EQ(WmiValue::array(WmiType::null, {}), std::nullopt);
  // An empty array is valid as long as it has an element type; with the type null it is refused
  // above, even without elements.
  EXPECT_TRUE(WmiValue::array(WmiType::sint32, {})->is_array());
}

// Case and slash direction are ignored, but the names must agree to the end, so a name that is
// only the start of another does not match.
TEST(WmiNames, CompareWithoutCaseAndWithEitherSlash) {
  EXPECT_TRUE(same_wmi_name("ROOT\\CIMV2", "root/cimv2"));
  EXPECT_TRUE(same_wmi_name("PNPDeviceID", "PnpdeviceId"));
  EXPECT_FALSE(same_wmi_name("GUID", "GUIDs"));
  // The last letter is an e with an accent, two bytes in UTF-8, and it is not folded to a plain e.
  EXPECT_FALSE(same_wmi_name("Name", "Nam\xC3\xA9"));
}

}  // namespace
}  // namespace tarvelix::platform

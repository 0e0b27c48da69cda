// The IPv4 settings query: the status words, the forms of the interface
// key's values, and the rows through the host with their completion record.

#include "network/ipv4_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/adapter_status.h"
#include "platform/platform.h"
#include "platform/standin/ip_helper_standin.h"
#include "platform/standin/network_connections_standin.h"
#include "platform/standin/network_list_json.h"
#include "platform/standin/registry_standin.h"
#include "platform/windows/tcpip_interface_key.h"
#include "support/host_harness.h"
#include "support/telemetry_options.h"
#include "support/temp_folder.h"
#include "telemetry/telemetry.h"

namespace tarvelix::network {

// GoogleTest finds this printer by argument-dependent lookup, which does not look into an unnamed
// namespace, so it has to stay outside the one below. A missing text prints as "(no text)", which
// tells it apart from an empty one.
void PrintTo(const StatusWord& word, std::ostream* out) {
  *out << "{" << word.key << ", " << word.text.value_or("(no text)") << "}";
}

namespace {

using core::Json;
using platform::RegistryType;
using platform::RegistryValue;

// The GUIDs are kept without braces, the form the answer's "guid" and the network list's JSON use;
// braced() adds the braces for the adapter name and the registry key.
constexpr const char* kWired = "6B29FC40-CA47-1067-B31D-00DD010662DA";
constexpr const char* kWireless = "0A1B2C3D-0000-4000-8000-000000000002";
constexpr const char* kSpare = "0A1B2C3D-0000-4000-8000-000000000003";

std::string braced(const char* guid) { return std::string("{") + guid + "}"; }

// The interface index also becomes the last byte of the MAC address, so index 12 gives
// 00:1A:2B:3C:4D:0C. The cast keeps eight bits, so indexes above 255 would repeat addresses.
// Interface type 6 and operational state 1 are defaults that tests overwrite on the returned
// value.
platform::IpAdapterAddresses adapter(const char* guid, std::string friendly_name, std::uint32_t if_index) {
  // Designated initializers run in member order, so the description copies the friendly name
  // before the next member moves it away. Building the description after that move would read an
  // emptied string.
  return {.adapter_name = braced(guid),
          .description = friendly_name + " adapter",
          .friendly_name = std::move(friendly_name),
          .physical_address = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, static_cast<std::uint8_t>(if_index)},
          .luid = 1000 + if_index,
          .if_index = if_index,
          .if_type = 6,
          .oper_status = 1};
}

// A connection status decides first, and the operational state counts when there is none. With
// status 2 and state 2 the word is still the profile's "Office", while state 2 without a status
// gives "disconnected" even with an internet profile.
TEST(AdapterStatusText, ByConnectionStatusThenOperationalState) {
  // The blanks around the name are deliberate: the expected text is "Office", so the name must
  // come back trimmed. The second profile has connectivity but no name, which leads to the key
  // "internet" instead of a profile name.
  const NetworkProfile office{std::nullopt, " Office ", 0x40};
  const NetworkProfile internet{std::nullopt, std::nullopt, 0x40};
  const NetworkProfile unidentified{std::nullopt, "Unidentified network", 0};
  struct Case {
    std::optional<std::uint32_t> status;
    std::uint16_t oper_status;
    bool wireless;
    std::optional<NetworkProfile> profile;
    StatusWord word;
  };
  // Codes without a word of their own are given as text. A status is written as a signed 32-bit
  // number, so 4294967295 becomes "-1"; operational states 0 and 8, on either side of the known 1
  // to 7, become "0" and "8". Wireless turns both a disconnected status and an unplugged cable
  // into "notConnected".
  const Case cases[] = {
      {0, 1, false, {}, {"disconnected", {}}},
      {0, 1, true, {}, {"notConnected", {}}},
      {7, 1, false, {}, {"cableUnplugged", {}}},
      {7, 1, true, {}, {"notConnected", {}}},
      {1, 1, true, {}, {"connecting", {}}},
      {5, 1, false, {}, {"disabled", {}}},
      {15, 1, false, {}, {"connectFailed", {}}},
      {2, 2, false, office, {"profileName", "Office"}},
      {9, 2, false, unidentified, {"unidentified", {}}},
      {2, 1, false, {}, {"connected", {}}},
      {16, 1, false, {}, {"unknownWithCode", "16"}},
      {4294967295u, 1, false, {}, {"unknownWithCode", "-1"}},
      // Without a status (the query timed out) the operational state decides.
      {{}, 1, false, internet, {"internet", {}}},
      {{}, 2, false, internet, {"disconnected", {}}},
      {{}, 3, false, {}, {"testing", {}}},
      {{}, 4, false, {}, {"unknown", {}}},
      {{}, 5, false, {}, {"dormant", {}}},
      {{}, 6, false, {}, {"hardwareMissing", {}}},
      {{}, 7, false, {}, {"cableUnplugged", {}}},
      {{}, 7, true, {}, {"notConnected", {}}},
      {{}, 0, false, {}, {"unknownWithCode", "0"}},
      {{}, 8, false, {}, {"unknownWithCode", "8"}},
  };
  for (const auto& c : cases) {
    // 999 stands for a missing status in the failure message; no case uses it as a real status.
    EXPECT_EQ(adapter_status_text(c.status, c.oper_status, c.wireless, c.profile), c.word)
        << c.status.value_or(999) << " " << c.oper_status << " " << c.wireless;
  }
}

// Calls the query directly, without a host, on a platform with a single adapter, so a case differs
// from the next in its registry values alone.
class InterfaceKeyForms : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::make_test_platform(folder_.path());
    ASSERT_TRUE(made) << made.error();
    platform_ = std::make_unique<platform::TestPlatform>(*std::move(made));
    platform_->standins().ip_helper->seed({.adapters = {adapter(kWired, "Ethernet", 12)}});
  }

  // The registry fields of the one row, with the key holding `values`.
  Json fields(const std::vector<std::pair<std::string, RegistryValue>>& values) {
    // The key is deleted and made anew so that no value of the previous case survives, which
    // matters for cases that leave a value out. The result of the delete is dropped because the
    // first call may find no key.
    const auto key = platform::tcpip_interface_key(braced(kWired));
    (void)platform_->registry->delete_key_tree(key);
    EXPECT_TRUE(platform_->registry->create_key(key));
    for (const auto& [name, value] : values) EXPECT_TRUE(platform_->registry->write_value(key, name, value));
    const auto rows = query_adapter_ipv4_settings(*platform_, telemetry_);
    EXPECT_TRUE(rows && rows->size() == 1);
    // Without exactly one row, front() could not be relied on. The null returned here differs from
    // the four-element arrays the cases expect, so the case also fails under its own name.
    if (!rows || rows->size() != 1) return {};
    const Json row = rows->front();
    // Four elements in braces make a JSON array, in the order DHCP flag, address, mask, gateway;
    // the expected values below follow the same order.
    return {row["dhcpEnabled"], row["ipAddress"], row["subnetMask"], row["defaultGateway"]};
  }

  // The folder is declared first because the telemetry member's initializer takes its path.
  // Members are destroyed in reverse, so the platform and telemetry are gone before the folder.
  test_support::TempFolder folder_;
  std::unique_ptr<platform::TestPlatform> platform_;
  telemetry::Telemetry telemetry_{test_support::telemetry_options_in(folder_.path())};
};

RegistryValue multi_text(std::vector<std::string> texts) { return RegistryValue::multi_string(texts); }

// The flag has three outcomes. A non-zero 32-bit number gives true and hides the addresses, zero
// gives false and shows them, and a value that is missing or of another form gives null yet still
// shows them.
TEST_F(InterfaceKeyForms, EnableDhcpDecidesWhetherTheAddressesAreRead) {
  const std::vector<std::pair<std::string, RegistryValue>> addresses = {{"IPAddress", multi_text({"10.0.0.7"})},
                                                                        {"SubnetMask", multi_text({"255.0.0.0"})},
                                                                        {"DefaultGateway", multi_text({"10.0.0.1"})}};
  // Works on a copy of the address values; with nullopt the EnableDHCP value is left out
  // altogether, which is the "missing" case.
  const auto with = [&](std::optional<RegistryValue> enable_dhcp) {
    auto values = addresses;
    if (enable_dhcp) values.insert(values.begin(), {"EnableDHCP", *enable_dhcp});
    return values;
  };
  struct Case {
    const char* what;
    std::optional<RegistryValue> enable_dhcp;
    Json expected;
  };
  // The size has to be exactly four bytes: the 2-byte and 8-byte dwords both start with a 1, yet
  // read as null and not as true. The number need not be 1, as dword 2 and big-endian 0x01000000
  // also count as on.
  const Case cases[] = {
      {"dword 1", RegistryValue::dword(1), {true, nullptr, nullptr, nullptr}},
      {"dword 2", RegistryValue::dword(2), {true, nullptr, nullptr, nullptr}},
      {"dword 0", RegistryValue::dword(0), {false, "10.0.0.7", "255.0.0.0", "10.0.0.1"}},
      {"big-endian 1", RegistryValue::dword_big_endian(1), {true, nullptr, nullptr, nullptr}},
      {"big-endian 0x01000000", RegistryValue::dword_big_endian(0x01000000), {true, nullptr, nullptr, nullptr}},
      {"big-endian 0", RegistryValue::dword_big_endian(0), {false, "10.0.0.7", "255.0.0.0", "10.0.0.1"}},
      {"qword 1", RegistryValue::qword(1), {nullptr, "10.0.0.7", "255.0.0.0", "10.0.0.1"}},
      {"dword of 2 bytes", RegistryValue{RegistryType::dword, {1, 0}}, {nullptr, "10.0.0.7", "255.0.0.0", "10.0.0.1"}},
      {"dword of 8 bytes",
       RegistryValue{RegistryType::dword, {1, 0, 0, 0, 0, 0, 0, 0}},
       {nullptr, "10.0.0.7", "255.0.0.0", "10.0.0.1"}},
      {"text 1", RegistryValue::string("1"), {nullptr, "10.0.0.7", "255.0.0.0", "10.0.0.1"}},
      {"missing", std::nullopt, {nullptr, "10.0.0.7", "255.0.0.0", "10.0.0.1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(fields(with(c.enable_dhcp)), c.expected) << c.what;
}

TEST_F(InterfaceKeyForms, TheFirstRealAddressOfAListOrOfTextLines) {
  // Changes the type alone and keeps the data bytes of a plain string, so the case tests how the
  // type is treated and not another encoding.
  const auto text_value = [](RegistryType type, std::string_view text) {
    auto value = RegistryValue::string(text);
    value.type = type;
    return value;
  };
  struct Case {
    const char* what;
    RegistryValue value;
    Json expected;
  };
  const Case cases[] = {
      {"after 0.0.0.0", multi_text({"0.0.0.0", "192.168.1.10"}), "192.168.1.10"},
      {"only 0.0.0.0", multi_text({"0.0.0.0"}), nullptr},
      {"blank entries and white space", multi_text({"", " \t", " 0.0.0.0 ", " 10.1.1.1\u3000"}), "10.1.1.1"},
      {"empty list", multi_text({}), nullptr},
      // A list without an address is the answer: no reading as text.
      {"NUL-free list data", RegistryValue{RegistryType::multi_sz, RegistryValue::string("10.2.2.2").data}, "10.2.2.2"},
      {"text lines", RegistryValue::string("\r\n0.0.0.0\r\n 10.3.3.3 \r\n"), "10.3.3.3"},
      {"expandable text kept as written", text_value(RegistryType::expand_sz, "%ADDRESS%\n10.4.4.4"), "%ADDRESS%"},
      {"text of blanks", RegistryValue::string("  \r\n"), nullptr},
      // Only one "\r" goes with a line end; the rest is white space, trimmed.
      {"two carriage returns", RegistryValue::string("10.5.5.5\r\r\n"), "10.5.5.5"},
      {"binary", RegistryValue::binary(RegistryValue::string("10.6.6.6").data), nullptr},
      {"dword", RegistryValue::dword(7), nullptr},
  };
  // DHCP is set to off so that the addresses are read at all; the mask and gateway are never
  // written and stay null.
  for (const auto& c : cases) {
    EXPECT_EQ(fields({{"EnableDHCP", RegistryValue::dword(0)}, {"IPAddress", c.value}}),
              Json({false, c.expected, nullptr, nullptr}))
        << c.what;
  }
  // An adapter without a key shows nulls only.
  ASSERT_TRUE(platform_->registry->delete_key_tree(platform::tcpip_interface_key(braced(kWired))));
  // The rows come from the adapter list and not from the registry, so the adapter keeps its row
  // after its key is gone.
  const auto rows = query_adapter_ipv4_settings(*platform_, telemetry_);
  ASSERT_TRUE(rows);
  const Json row = rows->front();
  EXPECT_EQ(Json({row["dhcpEnabled"], row["ipAddress"], row["subnetMask"], row["defaultGateway"]}),
            Json({nullptr, nullptr, nullptr, nullptr}));
}

// A function that returns a value cannot use the ASSERT macros, so a bad list is reported with
// EXPECT and an empty one is returned. The error is read only when the check fails.
platform::standin::NetworkList network_list(const std::string& json) {
  auto list = platform::standin::network_list_from_json(Json::parse(json));
  EXPECT_TRUE(list) << list.error();
  return list ? *list : platform::standin::NetworkList{};
}

TEST(QueryNetworkAdapterIpv4SettingsCommand, AnswersOneRowPerAdapterInListOrder) {
  test_support::HostOptions options;
  // A failed ASSERT in here leaves this lambda and not the test; the values left unwritten would
  // then show up as a difference in the rows.
  options.seed = [](platform::TestPlatform& platform) {
    // Four adapters go in and three rows come out: this one, of type 24, gets no row. It shares
    // its GUID with "Ethernet 3", whose row must still appear.
    auto loopback = adapter(kSpare, "Loopback Pseudo-Interface 1", 1);
    loopback.if_type = 24;
    // Covers the fallbacks of a row: the empty description makes the name "Wi-Fi", the friendly
    // name, and the empty physical address makes macAddress null. Type 71 counts as wireless, so
    // its status 7 reads "notConnected" and not "cableUnplugged".
    auto wireless = adapter(kWireless, "Wi-Fi", 14);
    wireless.if_type = 71;
    wireless.oper_status = 2;
    wireless.description = "";
    wireless.physical_address = {};
    auto spare = adapter(kSpare, "Ethernet 3", 15);
    // 70000 does not fit in 16 bits. The row shows 0 and not the wrapped value 4464, and as this
    // adapter has no connection status, that 0 also gives the "unknownWithCode" text.
    spare.oper_status = 70000;
    platform.standins().ip_helper->seed({.adapters = {loopback, adapter(kWired, "Ethernet", 12), wireless, spare}});
    // The wired adapter has status 2 and a network, so its row takes the trimmed name "Office";
    // the wireless one has status 7 and no network. The connectivity 64 is the 0x40 of the
    // profiles above.
    platform.standins().network_connections->seed(
        network_list(std::string(R"({"networks": [{"name": " Office ", "connections": [{"adapterId": ")") + kWired +
                     R"(", "connectivity": 64}]}],
                               "connections": [{"guid": ")" +
                     kWired + R"(", "status": 2}, {"guid": ")" + kWireless + R"(", "status": 7}]})"));
    // "Ethernet 3" gets no key, so its DHCP flag and addresses are expected as null.
    auto& registry = *platform.registry;
    const auto wired_key = platform::tcpip_interface_key(braced(kWired));
    const auto wireless_key = platform::tcpip_interface_key(braced(kWireless));
    ASSERT_TRUE(registry.create_key(wired_key));
    ASSERT_TRUE(registry.write_value(wired_key, "EnableDHCP", RegistryValue::dword(0)));
    ASSERT_TRUE(registry.write_value(wired_key, "IPAddress", multi_text({"0.0.0.0", "192.168.1.10"})));
    ASSERT_TRUE(registry.write_value(wired_key, "SubnetMask", multi_text({"255.255.255.0"})));
    ASSERT_TRUE(registry.write_value(wired_key, "DefaultGateway", multi_text({"192.168.1.1"})));
    // DHCP on: whatever the key holds, no addresses.
    ASSERT_TRUE(registry.create_key(wireless_key));
    ASSERT_TRUE(registry.write_value(wireless_key, "EnableDHCP", RegistryValue::dword_big_endian(1)));
    ASSERT_TRUE(registry.write_value(wireless_key, "IPAddress", multi_text({"10.0.0.9"})));
  };
  test_support::Host host(options);
  // The records are read back from the store further down, so the page is reported ready and the
  // store waited for before the query runs.
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());

  const Json rows = Json::parse(R"([
    {"name": "Ethernet adapter", "pnpdeviceId": "", "serviceName": "", "netConnectionId": "Ethernet",
     "operStatus": 1, "controlPanelStatus": "Office", "controlPanelStatusKey": "profileName",
     "guid": "6B29FC40-CA47-1067-B31D-00DD010662DA", "macAddress": "00:1A:2B:3C:4D:0C", "dhcpEnabled": false,
     "ipAddress": "192.168.1.10", "subnetMask": "255.255.255.0", "defaultGateway": "192.168.1.1"},
    {"name": "Wi-Fi", "pnpdeviceId": "", "serviceName": "", "netConnectionId": "Wi-Fi",
     "operStatus": 2, "controlPanelStatus": null, "controlPanelStatusKey": "notConnected",
     "guid": "0A1B2C3D-0000-4000-8000-000000000002", "macAddress": null, "dhcpEnabled": true,
     "ipAddress": null, "subnetMask": null, "defaultGateway": null},
    {"name": "Ethernet 3 adapter", "pnpdeviceId": "", "serviceName": "", "netConnectionId": "Ethernet 3",
     "operStatus": 0, "controlPanelStatus": "0", "controlPanelStatusKey": "unknownWithCode",
     "guid": "0A1B2C3D-0000-4000-8000-000000000003", "macAddress": "00:1A:2B:3C:4D:0F", "dhcpEnabled": null,
     "ipAddress": null, "subnetMask": null, "defaultGateway": null}])");
  // The trace id is passed beside the query to check that it reaches the completion record below.
  EXPECT_EQ(host.call("query_network_adapter_ipv4_settings", {{"logContext", {{"trace_id", "t-4"}}}}),
            Json({{"ok", rows}}));

  // A successful query leaves a single record, written when it finishes, and none for its start.
  EXPECT_TRUE(host.records("native.query_network_adapter_ipv4_settings.started").empty());
  const auto finished = host.records("native.query_network_adapter_ipv4_settings.finished", 1);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["level"], "debug");
  EXPECT_EQ(finished[0]["trace_id"], "t-4");
  // details_json is a string that itself holds JSON, so it is parsed a second time. The expected
  // rows go through dump() and the same parser, so both sides are compared as one type.
  const auto fields = logstore::RecordJson::parse(finished[0]["details_json"].get<std::string>());
  EXPECT_EQ(fields["outcome"], "success");
  EXPECT_EQ(fields["result"], logstore::RecordJson::parse(rows.dump()));
}

// The list still holds an adapter while the call reports 8, so it is the result code, not an empty
// list, that makes the query fail. Missing keys, networks or statuses merely leave nulls or
// fallback words in a row, as the test above shows.
TEST(QueryNetworkAdapterIpv4SettingsCommand, FailsOnlyWithTheAdapterList) {
  test_support::HostOptions options;
  options.seed = [](platform::TestPlatform& platform) {
    platform.standins().ip_helper->seed({.adapters = {adapter(kWired, "Ethernet", 12)}, .adapters_result = 8});
  };
  test_support::Host host(options);
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  const Json answer = host.call("query_network_adapter_ipv4_settings");
  ASSERT_TRUE(answer["err"].is_object()) << answer;
  // The error id is not known beforehand, so it is copied from the answer; the comparison still
  // fixes the other fields and rules out extra ones.
  EXPECT_EQ(answer, Json({{"err",
                           {{"__native_log_error", 1},
                            {"original", "GetAdaptersAddresses failed: 8"},
                            {"error_id", answer["err"]["error_id"]}}}}));
  // A failed query also writes its finishing record, at level "error" where a successful one uses
  // "debug".
  const auto finished = host.records("native.query_network_adapter_ipv4_settings.finished", 1);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["level"], "error");
}

}  // namespace
}  // namespace tarvelix::network

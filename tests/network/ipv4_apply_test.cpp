// The IPv4 settings apply over the stand-ins: the validation order and its
// texts, the interface key's encodings, the order of the address and route
// steps, the failures of each step and what they leave behind.

#include "network/ipv4_apply.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/standin/ip_helper_json.h"
#include "platform/standin/ip_helper_standin.h"
#include "platform/windows/tcpip_interface_key.h"
#include "support/host_harness.h"
#include "support/temp_folder.h"

namespace tarvelix::network {
namespace {

using core::Json;
using platform::Ipv4ForwardRow;
using platform::Ipv4UnicastRow;
using platform::RegistryValue;
using platform::RegistryValueEntry;

// The adapterName of interface 12 in kSeed, and through tcpip_interface_key also the name of its
// registry key. The two have to match, or the apply would find the adapter but no key to write to.
constexpr const char* kGuid = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
constexpr const char* kOtherGuid = "{0A1B2C3D-0000-4000-8000-000000000002}";

// Interface 12 "Ethernet" with two addresses and a default route; a second
// "Ethernet" (13) later in the list, and "Lab " whose name ends in a blank.
const Json kSeed = Json::parse(R"({
  "adapters": [
    { "adapterName": "{6B29FC40-CA47-1067-B31D-00DD010662DA}", "friendlyName": "Ethernet", "luid": 1012, "ifIndex": 12 },
    { "adapterName": "{0A1B2C3D-0000-4000-8000-000000000002}", "friendlyName": "Ethernet", "luid": 1013, "ifIndex": 13 },
    { "adapterName": "{0A1B2C3D-0000-4000-8000-000000000003}", "friendlyName": "Lab ", "luid": 1014, "ifIndex": 14 } ],
  "unicastAddresses": [
    { "address": "192.168.1.20/24", "interfaceIndex": 12, "interfaceLuid": 1012 },
    { "address": "10.0.0.5/8", "interfaceIndex": 13, "interfaceLuid": 1013 },
    { "address": "192.168.1.21/24", "interfaceIndex": 12, "interfaceLuid": 1012 } ],
  "routes": [
    { "destination": "192.168.1.0/24", "interfaceIndex": 12, "interfaceLuid": 1012, "metric": 256 },
    { "destination": "0.0.0.0/0", "nextHop": "192.168.1.1", "interfaceIndex": 12, "interfaceLuid": 1012, "metric": 25 },
    { "destination": "0.0.0.0/0", "nextHop": "10.0.0.1", "interfaceIndex": 13, "interfaceLuid": 1013 } ] })");

// Builds fresh tables from the seed, with the top-level members of changes added or put in place
// of the seed's own. Passing {{"deleteRouteResult", 5}} keeps the adapters, addresses and routes
// and makes route deletions answer 5.
platform::standin::IpHelperTables seed_tables(const Json& changes = Json::object()) {
  Json seed = kSeed;
  // A Case whose tables are written as {} holds a null Json, not an empty object, and update
  // accepts objects only; null therefore means the plain seed.
  if (!changes.is_null()) seed.update(changes);
  auto tables = platform::standin::ip_helper_from_json(seed);
  EXPECT_TRUE(tables) << tables.error();
  return tables ? *tables : platform::standin::IpHelperTables{};
}

std::string prefix_text(const Ipv4& address, int length) {
  return platform::ipv4_text(address) + "/" + std::to_string(length);
}

// The stand-in, with each change call noted in order.
class RecordingIpHelper final : public platform::IpHelper {
 public:
  explicit RecordingIpHelper(platform::standin::IpHelperTables tables) : standin_(std::move(tables)) {}

  // The three reads go straight on without a note, so calls() lists changes only. A failed table
  // read therefore leaves no line of its own in the expected lists.
  platform::AdapterAddressesCall get_adapters_addresses(std::uint32_t size) const override {
    return standin_.get_adapters_addresses(size);
  }
  platform::ForwardTableCall get_ipv4_forward_table() const override { return standin_.get_ipv4_forward_table(); }
  platform::UnicastTableCall get_ipv4_unicast_table() const override { return standin_.get_ipv4_unicast_table(); }
  std::uint32_t create_unicast_entry(const Ipv4UnicastRow& row) override {
    note("create address " + prefix_text(row.address, row.on_link_prefix_length));
    return standin_.create_unicast_entry(row);
  }
  std::uint32_t delete_unicast_entry(const Ipv4UnicastRow& row) override {
    note("delete address " + prefix_text(row.address, row.on_link_prefix_length));
    return standin_.delete_unicast_entry(row);
  }
  std::uint32_t create_forward_entry(const Ipv4ForwardRow& row) override {
    note("create route " + prefix_text(row.destination, row.prefix_length) + " via " +
         platform::ipv4_text(row.next_hop));
    return standin_.create_forward_entry(row);
  }
  std::uint32_t delete_forward_entry(const Ipv4ForwardRow& row) override {
    note("delete route " + prefix_text(row.destination, row.prefix_length) + " via " +
         platform::ipv4_text(row.next_hop));
    return standin_.delete_forward_entry(row);
  }

  // Returns a copy taken under the lock, so a test can compare it while another thread may still
  // be adding notes. The list is not cleared, so a second apply adds to the first one's.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  platform::standin::IpHelperTables tables() const { return standin_.tables(); }

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  platform::standin::IpHelperStandin standin_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

RegistryValue multi(std::vector<std::string> texts) { return RegistryValue::multi_string(texts); }

// Returns void since ASSERT_TRUE leaves the function by a plain return. A failure here ends only
// this function: the caller goes on, and the test is marked failed.
void create_interface_keys(platform::Registry& registry) {
  for (const char* guid : {kGuid, kOtherGuid}) {
    const auto key = platform::tcpip_interface_key(guid);
    ASSERT_TRUE(registry.create_key(key));
    // Starts at 1 so that a static apply shows as a change to 0, and a refused request or an
    // untouched interface as a value still at 1.
    ASSERT_TRUE(registry.write_value(key, "EnableDHCP", RegistryValue::dword(1)));
  }
}

std::vector<RegistryValueEntry> interface_values(const platform::Registry& registry, const char* guid) {
  return registry.list_values(platform::tcpip_interface_key(guid)).value_or(std::vector<RegistryValueEntry>{});
}

TEST(ParseDottedIpv4, AcceptsOnlyCanonicalDottedDecimal) {
  EXPECT_EQ(parse_dotted_ipv4("192.168.1.10"), (Ipv4{192, 168, 1, 10}));
  EXPECT_EQ(parse_dotted_ipv4("0.0.0.0"), (Ipv4{0, 0, 0, 0}));
  EXPECT_EQ(parse_dotted_ipv4("255.255.255.255"), (Ipv4{255, 255, 255, 255}));
  for (const char* bad : {"192.168.001.10", "10.0.0.256", "10.0.0", "10.0.0.1.2", "+10.0.0.1", "10.0.0.-1", "10..0.1",
                          "10.0.0.1 ", " 10.0.0.1", "10.0.0.1/24", "0x0A.0.0.1", "1000.0.0.1", "10.0.0.", ""}) {
    EXPECT_EQ(parse_dotted_ipv4(bad), std::nullopt) << bad;
  }
}

class ApplyThroughHost : public ::testing::Test {
 protected:
  // Builds options whose seed puts a new recorder in the platform and creates both interface keys.
  // The recorder is also handed back through the reference, since tests read its calls and tables
  // directly while the host uses it.
  static test_support::HostOptions options(std::shared_ptr<RecordingIpHelper>& ip_helper) {
    test_support::HostOptions options;
    options.seed = [&ip_helper](platform::TestPlatform& platform) {
      ip_helper = std::make_shared<RecordingIpHelper>(seed_tables());
      platform.replace(ip_helper);
      create_interface_keys(*platform.registry);
    };
    return options;
  }

  void SetUp() override {
    ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(host.wait_for_store());
  }

  // Sends the setting through the host's command and returns the whole answer, {"ok": true} or an
  // object under "err". The trace id is fixed at t-9 so that the record checks can look for it in
  // both the started and the finished record.
  Json apply(Json setting) {
    return host.call("set_network_adapter_ipv4_settings",
                     {{"setting", std::move(setting)}, {"logContext", {{"trace_id", "t-9"}}}});
  }

  std::vector<RegistryValueEntry> values(const char* guid = kGuid) {
    return interface_values(*host.platform().registry, guid);
  }

  // Has to stay declared before host: options() captures a reference to this pointer and the seed
  // assigns through it. Members are built in declaration order, so the other way round the seed
  // could write to a pointer not yet constructed.
  std::shared_ptr<RecordingIpHelper> ip_helper;
  test_support::Host host{options(ip_helper)};
};

TEST_F(ApplyThroughHost, RefusesABadRequestBeforeChangingAnything) {
  struct Case {
    Json setting;
    const char* error;
  };
  // Four valid parts, so it parses as an address, but the ones resume after a zero byte and no
  // prefix length fits it. Used with an unknown and a known adapter, it shows which of the two
  // checks comes first.
  const Json mask_hole = "255.255.0.255";
  const Case cases[] = {
      // The name first, even with a wrong mode.
      {{{"netConnectionId", " \t"}, {"mode", "DHCP"}}, "Network adapter name is required"},
      {{{"netConnectionId", "Ethernet"}, {"mode", "DHCP"}}, "Unsupported IPv4 mode: DHCP"},
      {{{"netConnectionId", "Ethernet"}, {"mode", " dhcp"}}, "Unsupported IPv4 mode:  dhcp"},
      {{{"netConnectionId", "Ethernet"}, {"mode", "static"}}, "IP address is required"},
      {{{"netConnectionId", "Ethernet"}, {"mode", "static"}, {"ipAddress", "   "}, {"subnetMask", "255.0.0.0"}},
       "IP address is required"},
      // Both are required before either is parsed.
      {{{"netConnectionId", "Ethernet"}, {"mode", "static"}, {"ipAddress", "bad"}, {"subnetMask", nullptr}},
       "Subnet mask is required"},
      {{{"netConnectionId", "Ethernet"},
        {"mode", "static"},
        {"ipAddress", "192.168.001.10"},
        {"subnetMask", "255.0.0.0"}},
       "IP address is not a valid IPv4 address"},
      {{{"netConnectionId", "Ethernet"}, {"mode", "static"}, {"ipAddress", "10.0.0.256"}, {"subnetMask", "255.0.0.0"}},
       "IP address is not a valid IPv4 address"},
      {{{"netConnectionId", "Ethernet"}, {"mode", "static"}, {"ipAddress", "10.0.0.1"}, {"subnetMask", "255.255.255"}},
       "Subnet mask is not a valid IPv4 address"},
      {{{"netConnectionId", "Ethernet"},
        {"mode", "static"},
        {"ipAddress", "10.0.0.1"},
        {"subnetMask", "255.0.0.0"},
        {"defaultGateway", "10.0.0.1.1"}},
       "Default gateway is not a valid IPv4 address"},
      // The adapter is looked up before the mask's shape is judged.
      {{{"netConnectionId", "Nowhere"}, {"mode", "static"}, {"ipAddress", "10.0.0.1"}, {"subnetMask", mask_hole}},
       "network adapter `Nowhere` not found"},
      {{{"netConnectionId", "Ethernet"}, {"mode", "static"}, {"ipAddress", "10.0.0.1"}, {"subnetMask", mask_hole}},
       "unsupported non-contiguous subnet mask: 255.255.0.255"},
      {{{"netConnectionId", " Ethernet "},
        {"mode", "static"},
        {"ipAddress", "10.0.0.1"},
        {"subnetMask", " 255.0.0.1 "}},
       "unsupported non-contiguous subnet mask: 255.0.0.1"},
      // The request's name is trimmed, an adapter's own name is not.
      {{{"netConnectionId", "Lab "}, {"mode", "dhcp"}}, "network adapter `Lab` not found"},
  };
  for (const auto& c : cases) {
    const auto answer = apply(c.setting);
    ASSERT_TRUE(answer["err"].is_object()) << answer;
    EXPECT_EQ(answer["err"]["original"], c.error) << c.setting;
  }
  // Checked once after the loop: the cases share one host, so a change made by any of the refused
  // requests would still show here in the calls, the tables or the registry.
  EXPECT_EQ(ip_helper->calls(), std::vector<std::string>{});
  EXPECT_EQ(ip_helper->tables(), seed_tables());
  EXPECT_EQ(values(), (std::vector<RegistryValueEntry>{{"EnableDHCP", RegistryValue::dword(1)}}));

  // Each refused call is still a recorded operation.
  const auto started = host.records("native.set_network_adapter_ipv4_settings.started", std::size(cases));
  const auto finished = host.records("native.set_network_adapter_ipv4_settings.finished", std::size(cases));
  ASSERT_EQ(finished.size(), std::size(cases));
  EXPECT_EQ(started.size(), std::size(cases));
  EXPECT_EQ(finished[0]["level"], "error");
  EXPECT_EQ(finished[0]["trace_id"], "t-9");
  // details_json is a string holding JSON, so it is parsed on its own. Within it the error is
  // again JSON text, which is why the expected value has quotes of its own, while a success's
  // result is a plain true.
  const auto fields = logstore::RecordJson::parse(finished[0]["details_json"].get<std::string>());
  EXPECT_EQ(fields["outcome"], "failed");
  EXPECT_EQ(fields["error"], "\"Network adapter name is required\"");
}

TEST_F(ApplyThroughHost, StaticCreatesTheAddressFirstThenRemovesTheOthersThenReplacesTheDefaultRoute) {
  const auto answer = apply({{"netConnectionId", "  Ethernet "},
                             {"mode", "static"},
                             {"ipAddress", " 192.168.1.50 "},
                             {"subnetMask", "255.255.255.0"},
                             {"defaultGateway", "192.168.1.254"}});
  EXPECT_EQ(answer, Json({{"ok", true}}));
  EXPECT_EQ(ip_helper->calls(), (std::vector<std::string>{
                                    "create address 192.168.1.50/24",
                                    "delete address 192.168.1.20/24",
                                    "delete address 192.168.1.21/24",
                                    "delete route 0.0.0.0/0 via 192.168.1.1",
                                    "create route 0.0.0.0/0 via 192.168.1.254",
                                }));
  const auto tables = ip_helper->tables();
  // The other "Ethernet" and its routes stay as they were.
  const auto seeded = seed_tables();
  EXPECT_EQ(tables.unicast_addresses, (std::vector<Ipv4UnicastRow>{
                                          seeded.unicast_addresses[1],
                                          {.interface_luid = 1012,
                                           .interface_index = 12,
                                           .address = {192, 168, 1, 50},
                                           .prefix_origin = platform::address_origins::manual,
                                           .suffix_origin = platform::address_origins::manual,
                                           .valid_lifetime = platform::infinite_lifetime,
                                           .preferred_lifetime = platform::infinite_lifetime,
                                           .on_link_prefix_length = 24,
                                           .dad_state = platform::dad_states::preferred},
                                      }));
  EXPECT_EQ(tables.routes,
            (std::vector<Ipv4ForwardRow>{
                seeded.routes[0],
                seeded.routes[2],
                {.interface_luid = 1012, .interface_index = 12, .next_hop = {192, 168, 1, 254}, .metric = 1},
            }));
  EXPECT_EQ(values(), (std::vector<RegistryValueEntry>{
                          {"EnableDHCP", RegistryValue::dword(0)},
                          {"IPAddress", multi({"192.168.1.50"})},
                          {"SubnetMask", multi({"255.255.255.0"})},
                          {"DefaultGateway", multi({"192.168.1.254"})},
                          {"DefaultGatewayMetric", multi({"1"})},
                      }));
  EXPECT_EQ(values(kOtherGuid), (std::vector<RegistryValueEntry>{{"EnableDHCP", RegistryValue::dword(1)}}));

  const auto started = host.records("native.set_network_adapter_ipv4_settings.started", 1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["trace_id"], "t-9");
  EXPECT_EQ(logstore::RecordJson::parse(started[0]["details_json"].get<std::string>()),
            logstore::RecordJson({{"operation", "set_network_adapter_ipv4_settings"}}));
  const auto finished = host.records("native.set_network_adapter_ipv4_settings.finished", 1);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["level"], "debug");
  EXPECT_EQ(finished[0]["trace_id"], "t-9");
  const auto fields = logstore::RecordJson::parse(finished[0]["details_json"].get<std::string>());
  EXPECT_EQ(fields["outcome"], "success");
  EXPECT_EQ(fields["result"], true);
}

TEST_F(ApplyThroughHost, StaticWithAnAddressTheInterfaceHasAndNoGateway) {
  // The array form; the address exists already, which creation tolerates.
  EXPECT_EQ(apply({"Ethernet", "static", "192.168.1.21", "255.255.0.0", " "}), Json({{"ok", true}}));
  EXPECT_EQ(ip_helper->calls(), (std::vector<std::string>{
                                    "create address 192.168.1.21/16",
                                    "delete address 192.168.1.20/24",
                                    "delete route 0.0.0.0/0 via 192.168.1.1",
                                }));
  const auto tables = ip_helper->tables();
  const auto seeded = seed_tables();
  EXPECT_EQ(tables.unicast_addresses, (std::vector{seeded.unicast_addresses[1], seeded.unicast_addresses[2]}));
  EXPECT_EQ(tables.routes, (std::vector{seeded.routes[0], seeded.routes[2]}));
  const auto values_now = values();
  EXPECT_EQ(values_now, (std::vector<RegistryValueEntry>{
                            {"EnableDHCP", RegistryValue::dword(0)},
                            {"IPAddress", multi({"192.168.1.21"})},
                            {"SubnetMask", multi({"255.255.0.0"})},
                            {"DefaultGateway", multi({})},
                            {"DefaultGatewayMetric", multi({})},
                        }));
  // The empty list is one UTF-16 NUL.
  EXPECT_EQ(values_now[3].value.data, (platform::RegistryData{0, 0}));

  // A mask of 0.0.0.0 is prefix length 0.
  EXPECT_EQ(apply({{"netConnectionId", "Ethernet"},
                   {"mode", "static"},
                   {"ipAddress", "192.168.1.60"},
                   {"subnetMask", "0.0.0.0"},
                   {"defaultGateway", nullptr}}),
            Json({{"ok", true}}));
  // The recorder is not cleared between the two applies: the first one filled indexes 0 to 2, so
  // index 3 is the first call of the second one.
  EXPECT_EQ(ip_helper->calls().at(3), "create address 192.168.1.60/0");
}

TEST_F(ApplyThroughHost, DhcpRemovesTheAddressesAndDefaultRoutesAndIgnoresTheAddressFields) {
  EXPECT_EQ(apply({{"netConnectionId", "Ethernet"},
                   {"mode", "dhcp"},
                   {"ipAddress", "not an address"},
                   {"subnetMask", "255.0.255.0"}}),
            Json({{"ok", true}}));
  // The mode decides before the address fields are parsed, so "not an address" and the mask with a
  // hole cause no error. The deletions run in the same order as for a static apply, with no
  // address to keep and nothing created.
  EXPECT_EQ(ip_helper->calls(), (std::vector<std::string>{
                                    "delete address 192.168.1.20/24",
                                    "delete address 192.168.1.21/24",
                                    "delete route 0.0.0.0/0 via 192.168.1.1",
                                }));
  const auto seeded = seed_tables();
  EXPECT_EQ(ip_helper->tables().unicast_addresses, std::vector{seeded.unicast_addresses[1]});
  const auto values_now = values();
  EXPECT_EQ(values_now, (std::vector<RegistryValueEntry>{
                            {"EnableDHCP", RegistryValue::dword(1)},
                            {"IPAddress", multi({"0.0.0.0"})},
                            {"SubnetMask", multi({"0.0.0.0"})},
                            {"DefaultGateway", multi({})},
                            {"DefaultGatewayMetric", multi({})},
                        }));
  EXPECT_EQ(values_now[0].value.data, (platform::RegistryData{1, 0, 0, 0}));
  // "0.0.0.0", its NUL, the list's NUL, in UTF-16LE.
  platform::RegistryData any;
  for (const char c : std::string("0.0.0.0")) any.insert(any.end(), {static_cast<std::uint8_t>(c), 0});
  any.insert(any.end(), {0, 0, 0, 0});
  EXPECT_EQ(values_now[1].value.data, any);
}

// A registry that refuses writing one value name.
class RefusingWrites final : public platform::Registry {
 public:
  RefusingWrites(std::shared_ptr<platform::Registry> base, std::string refused)
      : base_(std::move(base)), refused_(std::move(refused)) {}
  using Key = platform::RegistryKey;
  using Result = std::expected<void, platform::WindowsError>;
  Result open_key(const Key& key, platform::RegistryAccess access) const override {
    return base_->open_key(key, access);
  }
  Result create_key(const Key& key) override { return base_->create_key(key); }
  Result delete_key_tree(const Key& key) override { return base_->delete_key_tree(key); }
  std::expected<std::vector<std::string>, platform::WindowsError> list_subkeys(const Key& key) const override {
    return base_->list_subkeys(key);
  }
  std::expected<std::vector<RegistryValueEntry>, platform::WindowsError> list_values(const Key& key) const override {
    return base_->list_values(key);
  }
  std::expected<RegistryValue, platform::WindowsError> read_value(const Key& key,
                                                                  std::string_view name) const override {
    return base_->read_value(key, name);
  }
  Result write_value(const Key& key, std::string_view name, const RegistryValue& value) override {
    // Returns before the base is reached, so the refused value is not written under any key. Other
    // writes, and reads or deletions of that same name, pass through.
    if (name == refused_) return std::unexpected(platform::windows_errors::access_denied);
    return base_->write_value(key, name, value);
  }
  Result delete_value(const Key& key, std::string_view name) override { return base_->delete_value(key, name); }

 private:
  std::shared_ptr<platform::Registry> base_;
  std::string refused_;
};

// Runs the same static apply against one broken step at a time, the cases going in the order of
// the steps. Each checks the error text and exactly which changes were tried, so a reordering of
// the steps fails here too.
TEST(ApplyAdapterIpv4Settings, AFailedStepEndsTheApplyAndKeepsWhatWasDone) {
  const std::string path = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + std::string(kGuid);
  const std::vector<std::string> all_steps = {
      "create address 192.168.1.50/24", "delete address 192.168.1.20/24", "delete address 192.168.1.21/24",
      "delete route 0.0.0.0/0 via 192.168.1.1", "create route 0.0.0.0/0 via 192.168.1.254"};
  // The first count steps, the failing one included, since the recorder notes a call before making
  // it. A failed deletion of the first address gives first(2): the create and that deletion. A
  // failed route table read adds no line, so it gives first(3), the steps before it.
  const auto first = [&](std::size_t count) { return std::vector(all_steps.begin(), all_steps.begin() + count); };
  struct Case {
    Json tables;
    const char* refused_value;  // a value name the registry refuses, or ""
    bool without_key;
    std::string error;
    std::vector<std::string> calls;
  };
  // The three cases with no calls show that the adapter lookup and the registry writes precede the
  // first address change. Most IP helper errors carry the code twice, in the system's text and at
  // the end; GetAdaptersAddresses gives the bare number.
  const Case cases[] = {
      {{{"adaptersResult", 8}}, "", false, "GetAdaptersAddresses failed: 8", {}},
      {{},
       "",
       true,
       "open tcpip adapter registry failed path=" + path + ": The system cannot find the file specified. (os error 2)",
       {}},
      {{}, "SubnetMask", false, "set SubnetMask failed: Access is denied. (os error 5)", {}},
      {{{"createUnicastResult", 5}},
       "",
       false,
       "CreateUnicastIpAddressEntry failed: Access is denied. (os error 5) (5)",
       first(1)},
      {{{"unicastResult", 87}},
       "",
       false,
       "GetUnicastIpAddressTable failed: The parameter is incorrect. (os error 87) (87)",
       first(1)},
      {{{"deleteUnicastResult", 5}},
       "",
       false,
       "DeleteUnicastIpAddressEntry failed: Access is denied. (os error 5) (5)",
       first(2)},
      {{{"routesResult", 1168}},
       "",
       false,
       "GetIpForwardTable2 failed: Element not found. (os error 1168) (1168)",
       first(3)},
      {{{"deleteRouteResult", 5}},
       "",
       false,
       "DeleteIpForwardEntry2 failed: Access is denied. (os error 5) (5)",
       first(4)},
      {{{"createRouteResult", 5010}},
       "",
       false,
       "CreateIpForwardEntry2 failed: The object already exists. (os error 5010) (5010)",
       first(5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    test_support::TempFolder folder;
    // Each case gets its own folder and platform, because a failed apply leaves its changes in
    // place and they would show in the next case.
    auto platform = platform::make_test_platform(folder.path());
    ASSERT_TRUE(platform) << platform.error();
    auto ip_helper = std::make_shared<RecordingIpHelper>(seed_tables(c.tables));
    platform->replace(ip_helper);
    if (!c.without_key) create_interface_keys(*platform->registry);
    // The keys were created above on the plain registry, so the refusal meets only writes from the
    // apply. The wrapper takes the current registry as its base before it is put in its place.
    if (*c.refused_value) {
      platform->wrap(&platform::Platform::registry,
                     std::make_shared<RefusingWrites>(platform->registry, c.refused_value));
    }
    const NetworkAdapterIpv4Apply setting{"Ethernet", "static", "192.168.1.50", "255.255.255.0", "192.168.1.254"};
    EXPECT_EQ(apply_adapter_ipv4_settings(*platform, setting), std::unexpected(c.error));
    EXPECT_EQ(ip_helper->calls(), c.calls);
    if (*c.refused_value) {
      // The values before the refused one stay written.
      EXPECT_EQ(interface_values(*platform->registry, kGuid),
                (std::vector<RegistryValueEntry>{{"EnableDHCP", RegistryValue::dword(0)},
                                                 {"IPAddress", multi({"192.168.1.50"})}}));
    }
  }
}

// The dhcp mode has fewer steps: registry values, address deletions, route deletions. Only the
// last is made to fail here, so the earlier ones have taken effect when the apply returns its
// error, and they are not undone.
TEST(ApplyAdapterIpv4Settings, DhcpStopsAtTheFirstFailedDeletion) {
  test_support::TempFolder folder;
  auto platform = platform::make_test_platform(folder.path());
  ASSERT_TRUE(platform) << platform.error();
  auto ip_helper = std::make_shared<RecordingIpHelper>(seed_tables({{"deleteRouteResult", 5}}));
  platform->replace(ip_helper);
  create_interface_keys(*platform->registry);
  EXPECT_EQ(apply_adapter_ipv4_settings(*platform, {"Ethernet", "dhcp", {}, {}, {}}),
            std::unexpected(std::string("DeleteIpForwardEntry2 failed: Access is denied. (os error 5) (5)")));
  // The addresses went before the route failed, and stay gone.
  const auto seeded = seed_tables();
  EXPECT_EQ(ip_helper->tables().unicast_addresses, std::vector{seeded.unicast_addresses[1]});
  EXPECT_EQ(interface_values(*platform->registry, kGuid).at(0).value, RegistryValue::dword(1));
}

}  // namespace
}  // namespace tarvelix::network

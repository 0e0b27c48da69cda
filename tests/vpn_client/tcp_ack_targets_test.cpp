// Which adapters the TCP-ACK commands look at: the physical adapter chosen
// by default route and IPv4 internet flag, the VPN adapter by its exact
// connection name, the GUID forms of the registry and the failures that end
// the resolution or are only reported.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/com_apartment.h"
#include "support/temp_folder.h"
#include "vpn_client/client_commands.h"
#include "vpn_client/tcp_ack_machine.h"
#include "vpn_client/tcp_ack_targets.h"

namespace tarvelix::vpn_client {
namespace {

using namespace tcp_ack_test;
using core::Json;
using softether::SoftEtherConfig;

// The resolution reads only the VPN adapter's connection name.
SoftEtherConfig vpn_named(std::string name) {
  SoftEtherConfig config;
  config.interface_name = std::move(name);
  return config;
}

// Shared by the resolutions below. An adapter in a seeded list becomes the softether target only
// if its name equals this one exactly.
const SoftEtherConfig kConfig = vpn_named("Tarvelix VPN");

// `n` must be a single digit: eleven zeros plus one digit fill the twelve-digit last group, so
// guid_of(2) ends in 000000000002, while 10 would make the group one digit too long.
std::string guid_of(int n) { return "{00000000-0000-0000-0000-00000000000" + std::to_string(n) + "}"; }

// Holds one platform for each test. Each test seeds it with adapters, routes and connectivity,
// then resolves the targets against it, either through `entries` or directly when whole targets or
// errors are compared.
class TcpAckTargetsTest : public ::testing::Test {
 protected:
  platform::TestPlatform& machine(const std::vector<Adapter>& adapters, const std::vector<Route>& routes,
                                  const std::vector<Connectivity>& connectivity) {
    // Seeds the one platform in place and returns a reference to it. The case table does this once
    // per row, so a row relies on the seeding replacing what the row before it left.
    seed_machine(platform_, adapters, routes, connectivity);
    return platform_;
  }

  // "<kind>:<name>" of each target.
  std::vector<std::string> entries(const std::vector<Adapter>& adapters, const std::vector<Route>& routes,
                                   const std::vector<Connectivity>& connectivity) {
    const auto targets = resolve_tcp_ack_targets(telemetry_, machine(adapters, routes, connectivity), kConfig);
    // EXPECT rather than ASSERT, because ASSERT can't return from a function with a result. A
    // failed resolution is reported here and then yields an empty list through value_or.
    EXPECT_TRUE(targets.has_value());
    std::vector<std::string> found;
    for (const auto& target : targets.value_or(std::vector<TcpAckTarget>{}))
      found.push_back(tcp_ack_target_entry(target));
    // Keeps the order of the resolution, so comparing the list also checks that the physical
    // target comes before the VPN one.
    return found;
  }

  // Must stay declared before `platform_`, whose initialiser uses the folder's path. Destruction
  // runs in reverse, so the platform goes before its folder.
  test_support::TempFolder folder_;
  platform::TestPlatform platform_ = platform::make_test_platform(folder_.path()).value();
  telemetry::Telemetry telemetry_;
};

TEST_F(TcpAckTargetsTest, ChoosesThePhysicalAdapterByRouteFlagAndType) {
  // Adapters are given as name, GUID, interface index, type and up state; routes as interface
  // index and metric; connectivity as GUID and flags. The rows fix this precedence: a routed
  // adapter with the IPv4 internet flag, by rising metric; then a flagged adapter without a route;
  // then the lowest-metric route; then none. In the first row metric 10 leads to interface 1,
  // whose 0x4 lacks the flag, so interface 2 wins in spite of metric 50.
  const struct {
    const char* name;
    std::vector<Adapter> adapters;
    std::vector<Route> routes;
    std::vector<Connectivity> connectivity;
    std::vector<std::string> expected;
  } cases[] = {
      {"the lowest-metric route without the internet flag is passed over",
       {{"Ethernet", guid_of(1), 1}, {"Ethernet 2", guid_of(2), 2}},
       {{2, 50}, {1, 10}},
       {{guid_of(1), 0x4}, {guid_of(2), kIpv4Internet}},
       {"physical:Ethernet 2"}},
      {"only IPv4 internet counts",
       {{"Ethernet", guid_of(1), 1}, {"Ethernet 2", guid_of(2), 2}},
       {{1, 10}, {2, 50}},
       {{guid_of(1), kIpv6Internet}, {guid_of(2), kIpv4Internet}},
       {"physical:Ethernet 2"}},
      {"equal metrics keep the table's order",
       {{"Ethernet", guid_of(1), 1}, {"Ethernet 2", guid_of(2), 2}},
       {{2, 10}, {1, 10}},
       {},
       {"physical:Ethernet 2"}},
      {"Wi-Fi is as eligible as Ethernet",
       {{"Ethernet", guid_of(1), 1}, {"Wi-Fi", guid_of(2), 2, kWireless}},
       {{2, 5}, {1, 10}},
       {{guid_of(1), kIpv4Internet}, {guid_of(2), kIpv4Internet}},
       {"physical:Wi-Fi"}},
      {"a tunnel is never the physical adapter",
       {{"Tunnel", guid_of(1), 1, kTunnel}, {"Ethernet", guid_of(2), 2}},
       {{1, 5}, {2, 10}},
       {{guid_of(1), kIpv4Internet}, {guid_of(2), kIpv4Internet}},
       {"physical:Ethernet"}},
      {"an adapter that is down is no candidate",
       {{"Ethernet", guid_of(1), 1, kEthernet, false}, {"Ethernet 2", guid_of(2), 2}},
       {{1, 5}, {2, 10}},
       {},
       {"physical:Ethernet 2"}},
      {"an internet adapter without route wins over routed ones without the flag",
       {{"Ethernet", guid_of(1), 1}, {"Ethernet 2", guid_of(2), 2}},
       {{1, 5}},
       {{guid_of(1), 0}, {guid_of(2), kIpv4Internet}},
       {"physical:Ethernet 2"}},
      {"only the first candidate on a route's interface is looked at",
       {{"Ethernet", guid_of(1), 9}, {"Ethernet 2", guid_of(2), 7}, {"Ethernet 3", guid_of(3), 7}},
       {{7, 1}},
       {{guid_of(1), kIpv4Internet}, {guid_of(2), 0}, {guid_of(3), kIpv4Internet}},
       {"physical:Ethernet"}},
      {"without any flag the lowest-metric route decides",
       {{"Ethernet", guid_of(1), 1}, {"Ethernet 2", guid_of(2), 2}},
       {{1, 30}, {2, 20}},
       {},
       {"physical:Ethernet 2"}},
      {"no route and no flag: no physical adapter",
       {{"Ethernet", guid_of(1), 1}, {"Tarvelix VPN", guid_of(2), 2}},
       {},
       {{guid_of(1), 0}},
       {"softether:Tarvelix VPN"}},
      {"the VPN adapter is never physical, and is found down and of any type",
       {{"Tarvelix VPN", guid_of(1), 1, kTunnel, false}, {"Ethernet", guid_of(2), 2}},
       {{1, 1}, {2, 10}},
       {{guid_of(1), kIpv4Internet}},
       {"physical:Ethernet", "softether:Tarvelix VPN"}},
      {"the VPN name is compared exactly",
       {{"tarvelix vpn", guid_of(1), 1}, {"Tarvelix VPN ", guid_of(2), 2}},
       {},
       {},
       {}},
  };
  for (const auto& test : cases) {
    // A mismatch doesn't stop the loop, so the remaining rows still run; the row's name tells
    // which one failed.
    EXPECT_EQ(entries(test.adapters, test.routes, test.connectivity), test.expected) << test.name;
  }
}

TEST_F(TcpAckTargetsTest, KeepsTheRegistryGuidAndSkipsAdaptersWithoutNames) {
  // The loopback and the blank-named adapter hold the routes with metrics 1 and 2, so Ethernet
  // with metric 10 is chosen only if both are passed over.
  std::vector<Adapter> adapters = {
      {"Loopback Pseudo-Interface 1", guid_of(1), 1, 24},
      {" \t", guid_of(2), 2},
      {"Tarvelix VPN", "{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}", 3},
      {"Tarvelix VPN", guid_of(4), 4},
      {"Ethernet", "11111111-2222-3333-4444-55555555aaaa", 5},
  };
  auto& platform = machine(adapters, {{1, 1}, {2, 2}, {5, 10}}, {});
  // `tables` is a copy, so the changes below take effect only through the `seed` call at the end.
  auto tables = platform.standins().ip_helper->tables();
  tables.adapters.push_back(ip_adapter({"Null name", "", 6}));
  // A null name can't be written as an `Adapter`, whose GUID is a string, so it is set on the
  // built entry. The route with metric 0 would make this adapter the first choice if it weren't
  // skipped.
  tables.adapters.back().adapter_name.reset();
  tables.routes.push_back(default_route({6, 0}));
  platform.standins().ip_helper->seed(tables);

  const auto targets = resolve_tcp_ack_targets(telemetry_, platform, kConfig);
  ASSERT_TRUE(targets.has_value()) << targets.error().message;
  // The first GUID form is upper case without braces. The second keeps the registry's spelling if
  // it already has braces, as for the VPN adapter; otherwise it is the upper-case form with braces
  // added, as for Ethernet. Index, type and up state follow the name.
  const std::vector<TcpAckTarget> expected = {
      {kPhysicalTarget,
       {"11111111-2222-3333-4444-55555555AAAA", "{11111111-2222-3333-4444-55555555AAAA}", "Ethernet", 5, 6, true}},
      // The first of two adapters with the VPN's name.
      {kSoftEtherTarget,
       {"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}", "Tarvelix VPN", 3, 6, true}},
  };
  EXPECT_EQ(*targets, expected);
}

TEST_F(TcpAckTargetsTest, ReadsAnAdapterListLargerThanTheFirstBuffer) {
  std::vector<Adapter> adapters;
  for (std::uint32_t i = 1; i <= 40; ++i) {
    // Indexes below 10 get a leading zero so that the last GUID group keeps twelve digits: 7
    // becomes 07, 40 stays 40.
    adapters.push_back(
        {"Ethernet " + std::to_string(i),
         "{00000000-0000-0000-0000-0000000000" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "}", i});
  }
  adapters.push_back({"Tarvelix VPN", kVpnGuid, 41});
  // The only route leads to interface 40, and the VPN adapter is the 41st. Both expected targets
  // are the last entries of the list, so a list cut short would lose them.
  EXPECT_EQ(entries(adapters, {{40, 1}}, {}),
            (std::vector<std::string>{"physical:Ethernet 40", "softether:Tarvelix VPN"}));
}

TEST_F(TcpAckTargetsTest, FailsOnlyWhenTheAdapterListOrTheRouteTableCannotBeRead) {
  auto& platform = machine({{"Ethernet", kEthernetGuid, 4}}, {{4, 1}}, {});
  auto& standin = *platform.standins().ip_helper;
  auto tables = standin.tables();

  // Each row fails a single call; nullopt sets no failure for the other one.
  const struct {
    std::optional<std::uint32_t> adapters_result;
    std::optional<std::uint32_t> routes_result;
    std::string message;
  } failures[] = {
      {8, std::nullopt, "GetAdaptersAddresses failed: 8"},
      {std::nullopt, 5, "GetIpForwardTable2 failed: 5"},
  };
  for (const auto& failure : failures) {
    // Both results are assigned on every pass. The second row thereby clears the adapter failure
    // of the first, and the resolution gets as far as the route table.
    tables.adapters_result = failure.adapters_result;
    tables.routes_result = failure.routes_result;
    standin.seed(tables);
    const auto targets = resolve_tcp_ack_targets(telemetry_, platform, kConfig);
    // ASSERT, because reading `error()` from a successful result is not allowed.
    ASSERT_FALSE(targets.has_value()) << failure.message;
    EXPECT_EQ(targets.error(), softether::command_error_from_str(-1, "iphelper", failure.message));
  }

  // No data is an empty adapter list, not a failure.
  tables.adapters_result = 232;
  // Still 5 from the last row, which would make the route table fail here.
  tables.routes_result.reset();
  standin.seed(tables);
  const auto empty = resolve_tcp_ack_targets(telemetry_, platform, kConfig);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(TcpAckConnectivityQuery, AFailureIsOneWarningAndTheRouteDecides) {
  // Code and layout are the same in each expected record; only source and message vary.
  const auto warning = [](const std::string& source, const std::string& message) {
    return test_support::StoredRecord{
        "warn", "native.ov_client_cmd.plugin.v2.ov.client.code.source.message",
        "[plugin-v2][ov-client][tcp-ack-connectivity-query:ignored] code=-1 source=" + source + " message=" + message};
  };
  const struct {
    platform::NetworkListCall call;
    std::string record_source;
    std::string message;
  } cases[] = {
      {platform::NetworkListCall::create_instance, "network-list",
       "CoCreateInstance NetworkListManager failed: Class not registered (0x80040154)"},
      {platform::NetworkListCall::enumerate, "network-list", "GetNetworks failed: Class not registered (0x80040154)"},
  };
  for (const auto& test : cases) {
    test_support::HostOptions options;
    options.seed = [&](platform::TestPlatform& platform) {
      // The flag is on Ethernet 2, but the lower metric is on Ethernet. A working query would
      // choose Ethernet 2, so getting Ethernet shows that the flag was lost and the route decided.
      seed_machine(platform, {{"Ethernet", guid_of(1), 1}, {"Ethernet 2", guid_of(2), 2}}, {{2, 50}, {1, 10}},
                   {{guid_of(2), kIpv4Internet}});
      auto list = network_list({{guid_of(2), kIpv4Internet}});
      // The HRESULT doesn't fit a positive 32-bit signed value, so the cast wraps it to
      // -2147221164; the message prints it as unsigned hex again.
      list.networks_failure = platform::NetworkListError{test.call, {static_cast<std::int32_t>(0x80040154), {}}};
      platform.standins().network_connections->seed(list);
    };
    test_support::Host host(options);
    ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(host.wait_for_store());
    const auto targets = resolve_tcp_ack_targets(host.telemetry(), host.platform(), kConfig);
    ASSERT_TRUE(targets.has_value());
    // Guards the `front()` call below, which needs a non-empty list.
    ASSERT_EQ(targets->size(), 1u);
    EXPECT_EQ(tcp_ack_target_entry(targets->front()), "physical:Ethernet") << test.message;
    // Comparing the whole list also rules out a second warning.
    EXPECT_EQ(test_support::client_records(host, 1),
              std::vector<test_support::StoredRecord>{warning(test.record_source, test.message)});
  }
}

TEST(TcpAckConnectivityQuery, AThreadInAnotherApartmentWarnsWithTheComSource) {
  test_support::HostOptions options;
  options.seed = [](platform::TestPlatform& platform) { seed_two_adapters(platform); };
  test_support::Host host(options);
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());

  // S_OK means that this thread had no apartment before. The resolution runs on the same thread,
  // where asking for the other mode fails with 0x80010106.
  ASSERT_EQ(platform::co_initialize_ex(platform::ComMode::multi_threaded), platform::kS_OK);
  const auto targets = resolve_tcp_ack_targets(host.telemetry(), host.platform(), kConfig);
  // The failed initialisation was not balanced: the thread is still in its
  // own apartment exactly once.
  EXPECT_EQ(platform::co_initialize_ex(platform::ComMode::multi_threaded), platform::kS_FALSE);
  // Two calls, because the S_FALSE result counts as an initialisation too and has to be balanced
  // like the first.
  platform::co_uninitialize();
  platform::co_uninitialize();
  // Changing the mode succeeds only once the thread has left its apartment, so S_OK shows that no
  // initialisation was left over.
  EXPECT_EQ(platform::co_initialize_ex(platform::ComMode::single_threaded), platform::kS_OK);
  platform::co_uninitialize();

  // Checked only after COM is balanced, so that an ASSERT returning early doesn't leave the thread
  // in an apartment for later tests.
  ASSERT_TRUE(targets.has_value());
  EXPECT_EQ(targets->size(), 2u);
  const auto records = test_support::client_records(host, 1);
  // Stops before `records[0]` is read from an empty list.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message,
            "[plugin-v2][ov-client][tcp-ack-connectivity-query:ignored] code=-1 source=com message=CoInitializeEx "
            "failed: Cannot change thread mode after it is set. (0x80010106)");
}

}  // namespace
}  // namespace tarvelix::vpn_client

// The IPv4 settings query and apply on the Linux-backed IP Helper and
// interface keys, against a veth link the test makes. These run only in the
// CTest entry network_links, which starts the suite in a network and mount
// namespace of its own with /sys mounted afresh; the result is read back
// with `ip -j` as child processes.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "network/linux_backed.h"
#include "support/veth_pair.h"

namespace tarvelix::network {
namespace {

using core::Json;
using test_support::run_ip;

Json ip_json(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "-j");
  const auto output = test_support::ip_output(arguments);
  EXPECT_TRUE(output);
  return output ? Json::parse(*output) : Json();
}

// (local, prefixlen) of every IPv4 address of the link.
Json addresses_of(const std::string& link) {
  Json found = Json::array();
  for (const auto& entry : ip_json({"-4", "address", "show", "dev", link})) {
    for (const auto& address : entry.value("addr_info", Json::array())) {
      found.push_back({address["local"], address["prefixlen"]});
    }
  }
  return found;
}

// (gateway, dev, metric) of every default route of the main table.
Json default_routes() {
  Json found = Json::array();
  for (const auto& route : ip_json({"-4", "route", "show", "default"})) {
    found.push_back({route.value("gateway", ""), route.value("dev", ""), route.value("metric", 0)});
  }
  return found;
}

class Ipv4SettingsInNetworkNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never the machine's own interfaces: the namespace must be new.
    ASSERT_EQ(ip_json({"link", "show"}).size(), 1u) << "not in a private network namespace";
    ASSERT_FALSE(std::filesystem::exists("/sys/class/net/eth0")) << "/sys is not this namespace's";
    pair_.emplace("v0", "v1");
    ASSERT_TRUE(pair_->made()) << "ip link add ... type veth failed";
    ASSERT_TRUE(run_ip({"link", "set", "v0", "alias", "Ethernet 2"}));
    ASSERT_TRUE(run_ip({"link", "set", "v0", "address", "02:1a:2b:3c:4d:5e"}));
    ASSERT_TRUE(run_ip({"address", "add", "10.20.0.1/24", "dev", "v0"}));
    ASSERT_TRUE(run_ip({"address", "add", "10.20.0.3/24", "dev", "v0"}));
    ASSERT_TRUE(run_ip({"route", "add", "default", "via", "10.20.0.2", "dev", "v0", "metric", "50"}));
  }

  // The query's row of "Ethernet 2".
  Json ethernet_2() {
    const Json answer = host.call("query_network_adapter_ipv4_settings");
    for (const auto& row : answer.value("ok", Json::array())) {
      if (row["netConnectionId"] == "Ethernet 2") return row;
    }
    ADD_FAILURE() << answer;
    return {};
  }

  // The network list names a network with a default route "Network" and
  // one without "Unidentified network"; a link without an address has none.
  Json row(Json dhcp, Json address, Json mask, Json gateway, const char* status_key = "connected",
           Json status = nullptr) {
    return {{"name", "veth (v0)"},
            {"pnpdeviceId", ""},
            {"serviceName", ""},
            {"netConnectionId", "Ethernet 2"},
            {"operStatus", 1},
            {"controlPanelStatus", std::move(status)},
            {"controlPanelStatusKey", status_key},
            {"guid", platform::adapter_guid(kLinuxSource.machine_id, "v0")},
            {"macAddress", "02:1A:2B:3C:4D:5E"},
            {"dhcpEnabled", dhcp},
            {"ipAddress", address},
            {"subnetMask", mask},
            {"defaultGateway", gateway}};
  }

  std::optional<test_support::VethPair> pair_;
  test_support::Host host{linux_backed()};
};

TEST_F(Ipv4SettingsInNetworkNamespace, StaticThenDhcpOnAVethLink) {
  EXPECT_EQ(ethernet_2(), row(false, "10.20.0.1", "255.255.255.0", "10.20.0.2", "profileName", "Network"));

  EXPECT_EQ(host.call("set_network_adapter_ipv4_settings", {{"setting",
                                                             {{"netConnectionId", "Ethernet 2"},
                                                              {"mode", "static"},
                                                              {"ipAddress", "10.20.0.7"},
                                                              {"subnetMask", "255.255.255.0"},
                                                              {"defaultGateway", "10.20.0.254"}}}}),
            Json({{"ok", true}}));
  EXPECT_EQ(addresses_of("v0"), Json::parse(R"([["10.20.0.7", 24]])"));
  EXPECT_EQ(default_routes(), Json::parse(R"([["10.20.0.254", "v0", 1]])"));
  // The kernel keeps the subnet's route for the new address.
  const auto subnet = ip_json({"-4", "route", "show", "10.20.0.0/24"});
  ASSERT_EQ(subnet.size(), 1u) << subnet;
  EXPECT_EQ(subnet[0]["dev"], "v0");
  EXPECT_EQ(ethernet_2(), row(false, "10.20.0.7", "255.255.255.0", "10.20.0.254", "profileName", "Network"));

  EXPECT_EQ(host.call("set_network_adapter_ipv4_settings",
                      {{"setting", {{"netConnectionId", "Ethernet 2"}, {"mode", "dhcp"}}}}),
            Json({{"ok", true}}));
  EXPECT_EQ(addresses_of("v0"), Json::array());
  EXPECT_EQ(default_routes(), Json::array());
  EXPECT_EQ(ethernet_2(), row(true, nullptr, nullptr, nullptr));
}

TEST_F(Ipv4SettingsInNetworkNamespace, StaticWithoutGatewayAndARefusedMaskOnTheLink) {
  EXPECT_EQ(host.call("set_network_adapter_ipv4_settings",
                      {{"setting", {"Ethernet 2", "static", "10.20.0.3", "255.255.0.0", nullptr}}}),
            Json({{"ok", true}}));
  // The address it had already takes the new prefix.
  EXPECT_EQ(addresses_of("v0"), Json::parse(R"([["10.20.0.3", 16]])"));
  EXPECT_EQ(default_routes(), Json::array());
  EXPECT_EQ(ethernet_2(), row(false, "10.20.0.3", "255.255.0.0", nullptr, "unidentified"));

  const Json refused = host.call("set_network_adapter_ipv4_settings",
                                 {{"setting", {"Ethernet 2", "static", "10.20.0.9", "255.0.255.0", nullptr}}});
  EXPECT_EQ(refused["err"]["original"], "unsupported non-contiguous subnet mask: 255.0.255.0");
  EXPECT_EQ(addresses_of("v0"), Json::parse(R"([["10.20.0.3", 16]])"));
}

// Only the mask changes: the link answers with the prefix asked for, for the
// subnet's first address, for a later one and when nothing changes.
TEST_F(Ipv4SettingsInNetworkNamespace, AChangedMaskAloneGivesTheAddressItsNewPrefix) {
  const struct {
    const char* address;
    const char* mask;
    int prefix;
  } cases[] = {
      {"10.20.0.1", "255.255.0.0", 16},
      {"10.20.0.3", "255.255.255.128", 25},
      {"10.20.0.1", "255.255.255.0", 24},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(std::string(each.address) + " " + each.mask);
    ASSERT_TRUE(run_ip({"address", "flush", "dev", "v0"}));
    ASSERT_TRUE(run_ip({"address", "add", "10.20.0.1/24", "dev", "v0"}));
    ASSERT_TRUE(run_ip({"address", "add", "10.20.0.3/24", "dev", "v0"}));
    EXPECT_EQ(host.call("set_network_adapter_ipv4_settings",
                        {{"setting", {"Ethernet 2", "static", each.address, each.mask, "10.20.0.2"}}}),
              Json({{"ok", true}}));
    EXPECT_EQ(addresses_of("v0"), Json::array({Json::array({each.address, each.prefix})}));
    EXPECT_EQ(ethernet_2(), row(false, each.address, each.mask, "10.20.0.2", "profileName", "Network"));
  }
}

}  // namespace
}  // namespace tarvelix::network

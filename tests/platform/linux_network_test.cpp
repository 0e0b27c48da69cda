// The Linux-backed network facilities against links the test makes itself.
// These run only in the CTest entry platform_network, which starts the
// suite in a network and mount namespace of its own with /sys mounted
// afresh, so /sys/class/net shows that namespace's links.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>

#include "platform/device_setup.h"
#include "platform/linux/host_wmi.h"
#include "platform/linux/linux_device_setup.h"
#include "platform/linux/linux_ip_helper.h"
#include "platform/linux/linux_network_connections.h"
#include "platform/linux/network_class_keys.h"
#include "platform/standin/registry_standin.h"
#include "support/veth_pair.h"

namespace tarvelix::platform {
namespace {

using test_support::run_ip;

const LinuxAdapterSource source{.machine_id = "0123456789abcdef0123456789abcdef"};

class LinuxNetworkInNetworkNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never the machine's own interfaces: the namespace must be new.
    const auto links = dump_links();
    ASSERT_TRUE(links) << links.error();
    ASSERT_EQ(links->size(), 1u) << "not in a private network namespace";
    ASSERT_EQ(links->front().name, "lo");
    ASSERT_FALSE(std::filesystem::exists("/sys/class/net/eth0")) << "/sys is not this namespace's";
    pair_.emplace("v0", "v1");
    ASSERT_TRUE(pair_->made()) << "ip link add ... type veth failed";
    ASSERT_TRUE(run_ip({"link", "set", "v0", "alias", "Ethernet 2"}));
    ASSERT_TRUE(run_ip({"link", "set", "v0", "address", "02:1a:2b:3c:4d:5e"}));
    ASSERT_TRUE(run_ip({"address", "add", "10.20.0.1/24", "dev", "v0"}));
    ASSERT_TRUE(run_ip({"route", "add", "default", "via", "10.20.0.2", "dev", "v0", "metric", "40000"}));
  }

  static AdapterView adapter_named(std::string_view interface_name) {
    const auto adapters = read_adapters(source);
    EXPECT_TRUE(adapters) << adapters.error();
    const auto found = std::ranges::find(*adapters, interface_name, &AdapterView::interface_name);
    EXPECT_NE(found, adapters->end()) << interface_name;
    return found == adapters->end() ? AdapterView{} : *found;
  }

  std::optional<test_support::VethPair> pair_;
};

TEST_F(LinuxNetworkInNetworkNamespace, AdaptersShowTheMapping) {
  const auto v0 = adapter_named("v0");
  EXPECT_EQ(v0.connection_name, "Ethernet 2");
  EXPECT_TRUE(std::regex_match(v0.guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  EXPECT_EQ(v0.guid, adapter_guid(source.machine_id, "v0"));
  EXPECT_EQ(v0.mac_address, "02:1A:2B:3C:4D:5E");
  EXPECT_EQ(v0.if_type, if_types::ethernet);
  EXPECT_EQ(v0.oper_status, 1u);
  EXPECT_EQ(v0.net_connection_status, 2);
  EXPECT_EQ(v0.service_name, "veth");
  EXPECT_FALSE(v0.physical);
  EXPECT_EQ(adapter_named("v1").connection_name, "v1");

  const auto lo = adapter_named("lo");
  EXPECT_EQ(lo.if_type, if_types::software_loopback);
  EXPECT_EQ(lo.mac_address, "");

  // A rename keeps the GUID; the peer going down takes the carrier away.
  ASSERT_TRUE(run_ip({"link", "set", "v0", "alias", "Office LAN"}));
  ASSERT_TRUE(run_ip({"link", "set", "v1", "down"}));
  const auto renamed = adapter_named("v0");
  EXPECT_EQ(renamed.connection_name, "Office LAN");
  EXPECT_EQ(renamed.guid, v0.guid);
  EXPECT_EQ(renamed.oper_status, 7u);
  EXPECT_EQ(renamed.net_connection_status, 7);
}

TEST_F(LinuxNetworkInNetworkNamespace, IpHelperListsAdaptersAndRoutes) {
  const auto ip_helper = make_linux_ip_helper(source);
  const auto v0 = adapter_named("v0");
  const auto small = ip_helper->get_adapters_addresses(100);
  ASSERT_EQ(small.result, ip_helper_results::buffer_overflow);
  const auto call = ip_helper->get_adapters_addresses(small.size_needed);
  ASSERT_EQ(call.result, ip_helper_results::success);
  const auto entry = std::ranges::find(call.adapters, v0.if_index, &IpAdapterAddresses::if_index);
  ASSERT_NE(entry, call.adapters.end());
  EXPECT_EQ(*entry, (IpAdapterAddresses{
                        .adapter_name = "{" + v0.guid + "}",
                        .description = "veth (v0)",
                        .friendly_name = "Ethernet 2",
                        .physical_address = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e},
                        .luid = v0.luid,
                        .if_index = v0.if_index,
                        .if_type = 6,
                        .oper_status = 1,
                    }));

  const auto table = ip_helper->get_ipv4_forward_table();
  ASSERT_EQ(table.result, 0u);
  const auto route = std::ranges::find(table.rows, std::uint8_t{0}, &Ipv4ForwardRow::prefix_length);
  ASSERT_NE(route, table.rows.end());
  EXPECT_EQ(*route, (Ipv4ForwardRow{.interface_luid = v0.luid,
                                    .interface_index = v0.if_index,
                                    .next_hop = {10, 20, 0, 2},
                                    .metric = 40000}));
  // The on-link route of the address.
  EXPECT_TRUE(std::ranges::any_of(table.rows, [&](const Ipv4ForwardRow& row) {
    return row.destination == std::array<std::uint8_t, 4>{10, 20, 0, 0} && row.prefix_length == 24 &&
           row.next_hop == std::array<std::uint8_t, 4>{} && row.interface_index == v0.if_index;
  }));
}

TEST_F(LinuxNetworkInNetworkNamespace, WmiNetworkClasses) {
  const auto wmi = make_host_wmi(source);
  const auto v0 = adapter_named("v0");

  const auto adapters = wmi->query(wmi_namespaces::cimv2,
                                   "SELECT Name,PNPDeviceID,ServiceName,NetConnectionID,NetConnectionStatus,GUID,"
                                   "MACAddress FROM Win32_NetworkAdapter WHERE NetConnectionID IS NOT NULL");
  ASSERT_TRUE(adapters) << adapters.error().detail;
  ASSERT_EQ(adapters->size(), 2u);  // v0 and v1; loopback is no adapter
  const auto row = std::ranges::find_if(
      *adapters, [](const WmiRow& row) { return *row.find("NetConnectionID") == WmiValue::text("Ethernet 2"); });
  ASSERT_NE(row, adapters->end());
  EXPECT_EQ(*row, WmiRow({
                                   {"Name", WmiValue::text("veth (v0)")},
                                   {"PNPDeviceID", WmiValue::text("ROOT\\NET\\V0")},
                                   {"ServiceName", WmiValue::text("veth")},
                                   {"NetConnectionID", WmiValue::text("Ethernet 2")},
                                   {"NetConnectionStatus", WmiValue::uint16(2)},
                                   {"GUID", WmiValue::text("{" + v0.guid + "}")},
                                   {"MACAddress", WmiValue::text("02:1A:2B:3C:4D:5E")},
                               }));

  ASSERT_TRUE(run_ip({"link", "set", "v1", "down"}));
  const auto configurations = wmi->query(
      wmi_namespaces::cimv2, "SELECT __PATH, SettingID FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled = TRUE");
  ASSERT_TRUE(configurations) << configurations.error().detail;
  ASSERT_EQ(configurations->size(), 1u);  // v1 is set down
  const auto* path = configurations->front().find("__PATH")->as_text();
  ASSERT_NE(path, nullptr);
  EXPECT_TRUE(path->ends_with("\\root\\cimv2:Win32_NetworkAdapterConfiguration.Index=" +
                              std::to_string(v0.if_index)))
      << *path;
  EXPECT_EQ(*configurations->front().find("SettingID"), WmiValue::text("{" + v0.guid + "}"));

  const auto routes = wmi->query(wmi_namespaces::cimv2, "SELECT * FROM Win32_IP4RouteTable WHERE  Mask=\"0.0.0.0\"");
  ASSERT_TRUE(routes) << routes.error().detail;
  ASSERT_EQ(routes->size(), 1u);
  const auto& route = routes->front();
  EXPECT_EQ(*route.find("Destination"), WmiValue::text("0.0.0.0"));
  EXPECT_EQ(*route.find("Mask"), WmiValue::text("0.0.0.0"));
  EXPECT_EQ(*route.find("NextHop"), WmiValue::text("10.20.0.2"));
  EXPECT_EQ(*route.find("InterfaceIndex"), WmiValue::sint32(static_cast<std::int32_t>(v0.if_index)));
  // Kept as the kernel has it, beyond what a 16-bit reader holds.
  EXPECT_EQ(*route.find("Metric1"), WmiValue::sint32(40000));
}

TEST_F(LinuxNetworkInNetworkNamespace, NetworkClassDevicesAndKeys) {
  const auto v0 = adapter_named("v0");
  const auto v1 = adapter_named("v1");
  const auto devices = make_linux_device_setup(source)->present_network_devices();
  ASSERT_TRUE(devices);
  EXPECT_EQ(devices->end, no_more_items);
  ASSERT_EQ(devices->devices.size(), 2u);  // loopback is no device
  const auto device = std::ranges::find(devices->devices, std::optional<std::string>("ROOT\\NET\\V0"),
                                        &NetworkClassDevice::instance_id);
  ASSERT_NE(device, devices->devices.end());
  EXPECT_EQ(*device, (NetworkClassDevice{
                         .instance_id = "ROOT\\NET\\V0",
                         .service = "veth",
                         .description = "veth (v0)",
                         .driver_key_instance_id = RegistryValue::string("{" + v0.guid + "}"),
                         .device_key_instance_id = std::nullopt,
                     }));

  const auto base = std::make_shared<standin::RegistryStandin>();
  const auto registry = with_linux_network_class_key(base, source);
  const RegistryKey class_key{RegistryHive::local_machine, std::string(network_adapter_class_key)};
  const auto subkeys = registry->list_subkeys(class_key);
  ASSERT_TRUE(subkeys);
  ASSERT_EQ(*subkeys, (std::vector<std::string>{"0000", "0001"}));
  std::vector<RegistryValue> instance_ids;
  for (const auto& name : *subkeys) {
    const RegistryKey key{class_key.hive, class_key.path + "\\" + name};
    EXPECT_EQ(registry->read_value(key, "Characteristics"), RegistryValue::dword(1));  // virtual
    instance_ids.push_back(*registry->read_value(key, "NetCfgInstanceId"));
    EXPECT_EQ(registry->write_value(key, "Characteristics", RegistryValue::dword(4)).error(),
              windows_errors::access_denied);
  }
  EXPECT_TRUE(std::ranges::is_permutation(instance_ids, std::vector{RegistryValue::string("{" + v0.guid + "}"),
                                                                    RegistryValue::string("{" + v1.guid + "}")}));
  // Read afresh: a new link is there at once, and nothing reached the base.
  test_support::VethPair second{"w0", "w1"};
  ASSERT_TRUE(second.made());
  EXPECT_EQ(registry->list_subkeys(class_key)->size(), 4u);
  EXPECT_EQ(base->list_subkeys(class_key).error(), windows_errors::file_not_found);
}

TEST_F(LinuxNetworkInNetworkNamespace, NetworkListAndConnections) {
  const auto v0 = adapter_named("v0");
  const auto v1 = adapter_named("v1");
  const auto objects = make_linux_network_connections(source);
  const auto guid = [](const std::string& text) { return *guid_from_text(text); };

  // v0: an IPv4 address and the default route, IPv6 link-local only; v1 no address.
  const auto networks = objects->networks();
  ASSERT_TRUE(networks);
  ASSERT_EQ(*networks, (std::vector<NetworkInfo>{{
                           .id = guid(network_guid(source.machine_id, "v0")),
                           .name = "Network",
                           .connectivity = 0x42,
                           .connections = std::vector<NetworkConnectionInfo>{
                               {.adapter_id = guid(v0.guid), .connectivity = 0x42}},
                       }}));

  ASSERT_TRUE(run_ip({"-6", "address", "add", "fd00::1/64", "dev", "v1", "nodad"}));
  const auto unidentified = objects->networks();
  ASSERT_TRUE(unidentified);
  ASSERT_EQ(unidentified->size(), 2u);
  const auto& v1_network = unidentified->at(v1.if_index < v0.if_index ? 0 : 1);
  EXPECT_EQ(v1_network.name, "Unidentified network");
  EXPECT_EQ(v1_network.connectivity, 0x101u);
  ASSERT_TRUE(run_ip({"-6", "route", "add", "default", "via", "fd00::2", "dev", "v1"}));
  EXPECT_EQ(objects->networks()->at(v1.if_index < v0.if_index ? 0 : 1).connectivity, 0x401u);

  const auto statuses = [&] {
    const auto connections = objects->connections();
    EXPECT_TRUE(connections);
    std::map<std::string, std::uint32_t> by_guid;
    for (const auto& entry : *connections) by_guid[guid_text((*entry)->guid)] = (*entry)->status;
    return by_guid;
  };
  EXPECT_EQ(statuses(), (std::map<std::string, std::uint32_t>{{v0.guid, 2}, {v1.guid, 2}}));
  ASSERT_TRUE(run_ip({"link", "set", "v1", "down"}));
  EXPECT_EQ(statuses(), (std::map<std::string, std::uint32_t>{{v0.guid, 7}, {v1.guid, 0}}));
}

TEST(NetworkConnectivity, EachFamilyByAddressAndDefaultRoute) {
  struct Case {
    AdapterReach reach;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {{}, 0x3},
      {{.ipv4_address = true}, 0x12},
      {{.ipv4_address = true, .ipv4_default_route = true}, 0x42},
      {{.ipv4_default_route = true}, 0x3},  // a route without an address reaches nothing
      {{.ipv6_address = true}, 0x101},
      {{.ipv6_address = true, .ipv6_default_route = true}, 0x401},
      {{.ipv4_address = true, .ipv4_default_route = true, .ipv6_address = true, .ipv6_default_route = true}, 0x440},
  };
  for (const auto& [reach, bits] : cases) {
    EXPECT_EQ(network_connectivity(reach), bits) << reach.ipv4_address << reach.ipv4_default_route
                                                 << reach.ipv6_address << reach.ipv6_default_route;
  }
}

}  // namespace
}  // namespace tarvelix::platform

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
#include "platform/linux/linux_connection_calls.h"
#include "platform/linux/linux_device_setup.h"
#include "platform/linux/linux_ip_helper.h"
#include "platform/linux/linux_network_connections.h"
#include "platform/linux/network_class_keys.h"
#include "platform/linux/tcpip_interfaces.h"
#include "platform/standin/registry_standin.h"
#include "platform/windows/com_error.h"
#include "platform/windows/tcpip_interface_key.h"
#include "support/eventually.h"
#include "support/veth_pair.h"

namespace tarvelix::platform {
namespace {

using test_support::run_ip;

// The machine id is fixed because adapter and network GUIDs are made from it and the interface
// name. Every facility in these tests gets this same source, so a GUID read through one can be
// looked up through another.
const LinuxAdapterSource source{.machine_id = "0123456789abcdef0123456789abcdef"};

// Each test starts with three links: lo, v0 with an alias, a MAC address, an IPv4 address and a
// default route, and its peer v1, which is up but has no alias and no IPv4 address. The pair has
// to be gone again before the next test, since SetUp accepts no link but lo.
class LinuxNetworkInNetworkNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never the machine's own interfaces: the namespace must be new.
    const auto links = dump_links();
    // The checks come before the first change to a link, and a failed one ends SetUp, so the test
    // body does not run against a network that is not its own.
    ASSERT_TRUE(links) << links.error();
    ASSERT_EQ(links->size(), 1u) << "not in a private network namespace";
    ASSERT_EQ(links->front().name, "lo");
    ASSERT_FALSE(std::filesystem::exists("/sys/class/net/eth0")) << "/sys is not this namespace's";
    pair_.emplace("v0", "v1");
    ASSERT_TRUE(pair_->made()) << "ip link add ... type veth failed";
    ASSERT_TRUE(run_ip({"link", "set", "v0", "alias", "Ethernet 2"}));
    ASSERT_TRUE(run_ip({"link", "set", "v0", "address", "02:1a:2b:3c:4d:5e"}));
    ASSERT_TRUE(run_ip({"address", "add", "10.20.0.1/24", "dev", "v0"}));
    // The metric is chosen to be above 32767, the most a signed 16-bit number holds, so a reader
    // that cuts it short would show in the checks on routes below.
    ASSERT_TRUE(run_ip({"route", "add", "default", "via", "10.20.0.2", "dev", "v0", "metric", "40000"}));
  }

  // Reads the adapters anew on each call, so a test sees the state after its last change. A name
  // that is not found fails the test but does not stop it: the caller gets an empty view, which
  // the checks that follow then report as well.
  static AdapterView adapter_named(std::string_view interface_name) {
    const auto adapters = read_adapters(source);
    EXPECT_TRUE(adapters) << adapters.error();
    const auto found = std::ranges::find(*adapters, interface_name, &AdapterView::interface_name);
    EXPECT_NE(found, adapters->end()) << interface_name;
    return found == adapters->end() ? AdapterView{} : *found;
  }

  // Optional so that the links are made in SetUp after its checks, and not already when the
  // fixture is constructed.
  std::optional<test_support::VethPair> pair_;
};

TEST_F(LinuxNetworkInNetworkNamespace, AdaptersShowTheMapping) {
  const auto v0 = adapter_named("v0");
  EXPECT_EQ(v0.connection_name, "Ethernet 2");
  // The view holds the GUID in upper case and without braces; the other facilities show it as "{"
  // + guid + "}".
  EXPECT_TRUE(std::regex_match(v0.guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  EXPECT_EQ(v0.guid, adapter_guid(source.machine_id, "v0"));
  EXPECT_EQ(v0.mac_address, "02:1A:2B:3C:4D:5E");
  EXPECT_EQ(v0.if_type, if_types::ethernet);
  EXPECT_EQ(v0.oper_status, 1u);
  EXPECT_EQ(v0.net_connection_status, 2);
  EXPECT_EQ(v0.service_name, "veth");
  EXPECT_FALSE(v0.physical);
  // Without an alias the kernel name serves as the connection name.
  EXPECT_EQ(adapter_named("v1").connection_name, "v1");

  const auto lo = adapter_named("lo");
  EXPECT_EQ(lo.if_type, if_types::software_loopback);
  // Loopback's MAC address is given as empty text, not as six zero bytes.
  EXPECT_EQ(lo.mac_address, "");

  // A rename keeps the GUID; the peer going down takes the carrier away.
  ASSERT_TRUE(run_ip({"link", "set", "v0", "alias", "Office LAN"}));
  // Only v1 is set down here; v0 stays up itself and changes from 1 to 7 because its peer is gone.
  // The wait above the next read is for that, and once it has succeeded the rest can be checked
  // directly.
  ASSERT_TRUE(run_ip({"link", "set", "v1", "down"}));
  // The kernel reports the lost carrier a moment later.
  EXPECT_TRUE(test_support::eventually([] { return adapter_named("v0").oper_status == 7; }));
  const auto renamed = adapter_named("v0");
  EXPECT_EQ(renamed.connection_name, "Office LAN");
  // The GUID depends on the interface name v0, which the new alias leaves alone.
  EXPECT_EQ(renamed.guid, v0.guid);
  EXPECT_EQ(renamed.oper_status, 7u);
  EXPECT_EQ(renamed.net_connection_status, 7);
}

TEST_F(LinuxNetworkInNetworkNamespace, IpHelperListsAdaptersAndRoutes) {
  const auto ip_helper = make_linux_ip_helper(source);
  const auto v0 = adapter_named("v0");
  // The caller first learns the size: 100 bytes are too few for the list, the answer says how many
  // are needed, and a second call with exactly that number must succeed.
  const auto small = ip_helper->get_adapters_addresses(100);
  ASSERT_EQ(small.result, windows_errors::buffer_overflow.code);
  const auto call = ip_helper->get_adapters_addresses(small.size_needed);
  ASSERT_EQ(call.result, windows_errors::success.code);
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
  // A prefix length of 0 matches every address, which makes this the default route. The expected
  // row leaves out the destination and the prefix length, so they have to be at their default of
  // zero.
  const auto route = std::ranges::find(table.rows, std::uint8_t{0}, &Ipv4ForwardRow::prefix_length);
  ASSERT_NE(route, table.rows.end());
  EXPECT_EQ(
      *route,
      (Ipv4ForwardRow{
          .interface_luid = v0.luid, .interface_index = v0.if_index, .next_hop = {10, 20, 0, 2}, .metric = 40000}));
  // The on-link route of the address.
  EXPECT_TRUE(std::ranges::any_of(table.rows, [&](const Ipv4ForwardRow& row) {
    return row.destination == std::array<std::uint8_t, 4>{10, 20, 0, 0} && row.prefix_length == 24 &&
           row.next_hop == std::array<std::uint8_t, 4>{} && row.interface_index == v0.if_index;
  }));
}

TEST_F(LinuxNetworkInNetworkNamespace, WmiNetworkClasses) {
  const auto wmi = make_host_wmi(source);
  const auto v0 = adapter_named("v0");

  // The row compared below holds exactly the seven columns named here, so a column too many would
  // fail as well as a wrong value.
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

  // With v1 down, v0 has lost its peer but still has its address, and it has to remain the one
  // enabled configuration.
  ASSERT_TRUE(run_ip({"link", "set", "v1", "down"}));
  const auto configurations = wmi->query(
      wmi_namespaces::cimv2, "SELECT __PATH, SettingID FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled = TRUE");
  ASSERT_TRUE(configurations) << configurations.error().detail;
  ASSERT_EQ(configurations->size(), 1u);  // v1 is set down
  const auto* path = configurations->front().find("__PATH")->as_text();
  ASSERT_NE(path, nullptr);
  // Only the end of the path is compared, because it begins with the name of the machine. The
  // index in it is the interface index, which ties the row to v0.
  EXPECT_TRUE(path->ends_with("\\root\\cimv2:Win32_NetworkAdapterConfiguration.Index=" + std::to_string(v0.if_index)))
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
  // The end code tells a list that was read to its end from one that broke off with an error.
  EXPECT_EQ(devices->end, no_more_items);
  ASSERT_EQ(devices->devices.size(), 2u);  // loopback is no device
  const auto device = std::ranges::find(devices->devices, std::optional<std::string>("ROOT\\NET\\V0"),
                                        &NetworkClassDevice::instance_id);
  ASSERT_NE(device, devices->devices.end());
  // The instance id is made from the interface name in upper case, v0 becoming ROOT\\NET\\V0. The
  // adapter's GUID is expected under the driver key, and nothing under the device key.
  EXPECT_EQ(*device, (NetworkClassDevice{
                         .instance_id = "ROOT\\NET\\V0",
                         .service = "veth",
                         .description = "veth (v0)",
                         .driver_key_instance_id = RegistryValue::string("{" + v0.guid + "}"),
                         .device_key_instance_id = std::nullopt,
                     }));

  // The base starts empty, so whatever the wrapped registry shows for the class key comes from the
  // links.
  const auto base = std::make_shared<standin::RegistryStandin>();
  const auto registry = with_linux_network_class_key(base, source);
  const RegistryKey class_key{RegistryHive::local_machine, std::string(network_adapter_class_key)};
  const auto subkeys = registry->list_subkeys(class_key);
  ASSERT_TRUE(subkeys);
  // The subkeys are four-digit numbers counted from 0000, one for each adapter, and say nothing
  // about which adapter is which.
  ASSERT_EQ(*subkeys, (std::vector<std::string>{"0000", "0001"}));
  std::vector<RegistryValue> instance_ids;
  for (const auto& name : *subkeys) {
    const RegistryKey key{class_key.hive, class_key.path + "\\" + name};
    EXPECT_EQ(registry->read_value(key, "Characteristics"), RegistryValue::dword(1));  // virtual
    instance_ids.push_back(*registry->read_value(key, "NetCfgInstanceId"));
    // The values mirror the kernel's links, so a write is refused rather than accepted and lost.
    EXPECT_EQ(registry->write_value(key, "Characteristics", RegistryValue::dword(4)).error(),
              windows_errors::access_denied);
  }
  // Which link gets 0000 is not part of what is tested, so the two ids may come in either order.
  EXPECT_TRUE(std::ranges::is_permutation(instance_ids, std::vector{RegistryValue::string("{" + v0.guid + "}"),
                                                                    RegistryValue::string("{" + v1.guid + "}")}));
  // Read afresh: a new link is there at once, and nothing reached the base.
  test_support::VethPair second{"w0", "w1"};
  ASSERT_TRUE(second.made());
  // The same registry object is asked again: two subkeys from the first pair and two from the
  // second make four.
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
  // The network and its connection carry different GUIDs: the id comes from network_guid, while
  // the connection points to the adapter by the adapter's own GUID. v1 has no usable address yet
  // and so gives no network at all.
  ASSERT_EQ(*networks,
            (std::vector<NetworkInfo>{{
                .id = guid(network_guid(source.machine_id, "v0")),
                .name = "Network",
                .connectivity = 0x42,
                .connections = std::vector<NetworkConnectionInfo>{{.adapter_id = guid(v0.guid), .connectivity = 0x42}},
            }}));

  // With nodad the kernel skips duplicate address detection, so the address is usable at once and
  // the next read need not wait for it.
  ASSERT_TRUE(run_ip({"-6", "address", "add", "fd00::1/64", "dev", "v1", "nodad"}));
  const auto unidentified = objects->networks();
  ASSERT_TRUE(unidentified);
  ASSERT_EQ(unidentified->size(), 2u);
  // The networks come in the order of their interface indexes, and either end of the pair may have
  // the lower one, so the position of v1 is worked out from the two indexes.
  const auto& v1_network = unidentified->at(v1.if_index < v0.if_index ? 0 : 1);
  EXPECT_EQ(v1_network.name, "Unidentified network");
  // 0x101 is 0x100 for an IPv6 address without a default route and 0x1 for having no IPv4. Once
  // the route is added, 0x100 gives way to 0x400 and the value is 0x401.
  EXPECT_EQ(v1_network.connectivity, 0x101u);
  ASSERT_TRUE(run_ip({"-6", "route", "add", "default", "via", "fd00::2", "dev", "v1"}));
  EXPECT_EQ(objects->networks()->at(v1.if_index < v0.if_index ? 0 : 1).connectivity, 0x401u);

  // Asks for the connections anew on each call and keys them by GUID, so the order of the list
  // does not matter and the function can be called again while waiting for a change.
  const auto statuses = [&] {
    const auto connections = objects->connections();
    EXPECT_TRUE(connections);
    std::map<std::string, std::uint32_t> by_guid;
    for (const auto& entry : *connections) by_guid[guid_text((*entry)->guid)] = (*entry)->status;
    return by_guid;
  };
  // The status follows the link and not the addresses: v1 has no IPv4 address or default route of
  // its own and is still at 2.
  EXPECT_EQ(statuses(), (std::map<std::string, std::uint32_t>{{v0.guid, 2}, {v1.guid, 2}}));
  ASSERT_TRUE(run_ip({"link", "set", "v1", "down"}));
  // The two ends differ after the change: v1 was set down itself and goes to 0, while v0 is still
  // set up and only lost its carrier, which gives 7.
  const std::map<std::string, std::uint32_t> peer_down{{v0.guid, 7}, {v1.guid, 0}};
  EXPECT_TRUE(test_support::eventually([&] { return statuses() == peer_down; })) << statuses().at(v0.guid);
}

TEST(NetworkConnectivity, EachFamilyByAddressAndDefaultRoute) {
  struct Case {
    AdapterReach reach;
    std::uint32_t bits;
  };
  // Each family adds its own part to the value. IPv4 gives 0x1 without an address, 0x10 with one
  // and 0x40 with a default route as well; IPv6 gives 0x2, 0x100 and 0x400. An IPv4 address alone
  // is therefore 0x10 + 0x2 = 0x12, and both families with routes are 0x40 + 0x400 = 0x440.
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
    EXPECT_EQ(network_connectivity(reach), bits)
        << reach.ipv4_address << reach.ipv4_default_route << reach.ipv6_address << reach.ipv6_default_route;
  }
}

TEST_F(LinuxNetworkInNetworkNamespace, ConnectionCallsSetTheAliasAndTheLinkState) {
  const auto v0 = adapter_named("v0");
  const auto guid = *guid_from_text(v0.guid);
  // A default-constructed expected<void> holds success, so results can be compared with it
  // directly.
  const std::expected<void, ComError> ok;
  const auto call = [&](LinuxConnectionCall what, std::string_view name = {}) {
    return call_linux_connection(source, what, guid, name);
  };
  EXPECT_EQ(call(LinuxConnectionCall::set_proxy_blanket), ok);
  // The name has spaces, letters outside ASCII and more than the 15 bytes a kernel interface name
  // can have. It can only be kept as the alias, and the link must still be found as v0 afterwards.
  EXPECT_EQ(call(LinuxConnectionCall::rename, "LAN 2 (Büro) \u2013 über fünfzehn Bytes"), ok);
  EXPECT_EQ(test_support::ip_link("v0"), (test_support::IpLink{"LAN 2 (Büro) \u2013 über fünfzehn Bytes", true}));
  const auto renamed = adapter_named("v0");
  EXPECT_EQ(renamed.connection_name, "LAN 2 (Büro) \u2013 über fünfzehn Bytes");
  EXPECT_EQ(renamed.guid, v0.guid);

  // v1 has no alias: its connection name is its kernel name.
  const std::unexpected<ComError> taken(ComError{com_results::already_exists, {}});
  // A name counts as taken when another connection shows it, even though no link has it as an
  // alias.
  EXPECT_EQ(call(LinuxConnectionCall::rename, "v1"), taken);
  // 300 characters are more than the kernel takes for an alias, so this refusal comes from the
  // kernel and not from a check for names in use.
  const auto too_long = call(LinuxConnectionCall::rename, std::string(300, 'x'));
  ASSERT_FALSE(too_long);
  // Only the upper half of the result is compared: 0x8007 marks a Win32 error code wrapped in an
  // HRESULT, and the code in the lower half is left open.
  EXPECT_EQ(static_cast<std::uint32_t>(too_long.error().hresult) & 0xFFFF0000u, 0x80070000u);
  EXPECT_TRUE(too_long.error().description.value_or("").starts_with("rtnetlink change: "))
      << too_long.error().description.value_or("");
  // Neither of the two refused renames may have touched the alias set before.
  EXPECT_EQ(test_support::ip_link("v0").alias, "LAN 2 (Büro) \u2013 über fünfzehn Bytes");

  EXPECT_EQ(call(LinuxConnectionCall::disconnect), ok);
  EXPECT_EQ(test_support::ip_link("v0").up, false);
  // Setting the link down is a direct change, unlike a carrier lost through the peer, so the
  // status is expected at once and without waiting.
  EXPECT_EQ(adapter_named("v0").net_connection_status, 0);
  EXPECT_EQ(call(LinuxConnectionCall::connect), ok);
  EXPECT_EQ(test_support::ip_link("v0").up, true);

  const Guid gone{0x1, 0x2, 0x3, {}};
  const std::unexpected<ComError> not_found(ComError{com_results::not_found, std::nullopt});
  // No adapter has this GUID. Each call has to look the adapter up first, including
  // set_proxy_blanket, which needs nothing else from it.
  for (const auto what : {LinuxConnectionCall::set_proxy_blanket, LinuxConnectionCall::rename,
                          LinuxConnectionCall::disconnect, LinuxConnectionCall::connect}) {
    EXPECT_EQ(call_linux_connection(source, what, gone, "LAN"), not_found);
  }
}

TEST_F(LinuxNetworkInNetworkNamespace, WmiResetsDnsToDhcpWithNothingToChange) {
  const auto wmi = make_host_wmi(source);
  const auto v0 = adapter_named("v0");
  const auto configurations = wmi->query(
      wmi_namespaces::cimv2, "SELECT __PATH, SettingID FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled = TRUE");
  ASSERT_TRUE(configurations) << configurations.error().detail;
  const std::string path = *configurations->front().find("__PATH")->as_text();
  const auto exec = [&](std::string_view object_path, const WmiRow& inputs) {
    return wmi->exec_method(wmi_namespaces::cimv2, "Win32_NetworkAdapterConfiguration", object_path,
                            "SetDNSServerSearchOrder", inputs);
  };
  using Answer = std::expected<std::optional<WmiRow>, WmiError>;
  // The method's own outcome stands in ReturnValue within a successful answer: 0 for done, 64 for
  // a request that is understood but not carried out. Errors are kept for a wrong object or
  // method, as the last two checks show.
  const Answer done = WmiRow({{"ReturnValue", WmiValue::uint32(0)}});
  const Answer not_supported = WmiRow({{"ReturnValue", WmiValue::uint32(64)}});
  // Leaving out DNSServerSearchOrder is what asks for the reset to DHCP; naming a server is the
  // case that gets 64.
  EXPECT_EQ(exec(path, WmiRow()), done);
  EXPECT_EQ(exec(path, WmiRow({{"DNSServerSearchOrder", WmiValue::texts({"10.20.0.2"})}})), not_supported);
  // The added digit changes the index at the end of the path, for example from 3 to 39, so the
  // path is well formed but names no adapter.
  EXPECT_EQ(exec(path + "9", WmiRow()).error().hresult, wbem_errors::not_found);
  EXPECT_EQ(wmi->exec_method(wmi_namespaces::cimv2, "Win32_NetworkAdapterConfiguration", path, "EnableDHCP", WmiRow())
                .error()
                .hresult,
            wbem_errors::invalid_method);
}

// Narrows the table to one interface, so that rows of other links cannot disturb a comparison of
// the whole list.
std::vector<Ipv4UnicastRow> unicast_rows_of(const IpHelper& ip_helper, std::uint32_t if_index) {
  const auto table = ip_helper.get_ipv4_unicast_table();
  EXPECT_EQ(table.result, 0u);
  std::vector<Ipv4UnicastRow> rows;
  std::ranges::copy_if(table.rows, std::back_inserter(rows),
                       [&](const Ipv4UnicastRow& row) { return row.interface_index == if_index; });
  return rows;
}

// Keeps the rows with prefix length 0 from all interfaces, so a default route left on any link
// would show.
std::vector<Ipv4ForwardRow> default_routes(const IpHelper& ip_helper) {
  const auto table = ip_helper.get_ipv4_forward_table();
  EXPECT_EQ(table.result, 0u);
  std::vector<Ipv4ForwardRow> rows;
  std::ranges::copy_if(table.rows, std::back_inserter(rows),
                       [](const Ipv4ForwardRow& row) { return row.prefix_length == 0; });
  return rows;
}

TEST_F(LinuxNetworkInNetworkNamespace, IpHelperReadsAndChangesAddressesAndRoutes) {
  const auto ip_helper = make_linux_ip_helper(source);
  const auto v0 = adapter_named("v0");
  const auto v1 = adapter_named("v1");
  // An address added without a lifetime counts as set by hand, in both its prefix and its suffix
  // origin.
  const Ipv4UnicastRow manual{.interface_luid = v0.luid,
                              .interface_index = v0.if_index,
                              .address = {10, 20, 0, 1},
                              .prefix_origin = address_origins::manual,
                              .suffix_origin = address_origins::manual,
                              .on_link_prefix_length = 24,
                              .dad_state = dad_states::preferred};
  EXPECT_EQ(unicast_rows_of(*ip_helper, v0.if_index), std::vector{manual});
  // An address with a lifetime is a lease.
  ASSERT_TRUE(run_ip({"address", "add", "10.30.0.1/24", "dev", "v1", "valid_lft", "600", "preferred_lft", "300"}));
  const auto leased = unicast_rows_of(*ip_helper, v1.if_index);
  ASSERT_EQ(leased.size(), 1u);
  EXPECT_EQ(leased[0].prefix_origin, address_origins::dhcp);
  EXPECT_EQ(leased[0].suffix_origin, address_origins::dhcp);
  // The lifetimes count down from the moment the address is added, so a range is checked: at most
  // 600 seconds, and not yet 500 or less.
  EXPECT_GT(leased[0].valid_lifetime, 500u);
  EXPECT_LE(leased[0].valid_lifetime, 600u);
  EXPECT_LE(leased[0].preferred_lifetime, 300u);

  // A second address in the subnet survives the deletion of the first.
  auto added = initialized_unicast_row();
  // Only the index names the interface here; the luid is left as initialized_unicast_row gives it.
  added.interface_index = v0.if_index;
  added.address = {10, 20, 0, 5};
  added.on_link_prefix_length = 24;
  EXPECT_EQ(ip_helper->create_unicast_entry(added), windows_errors::success.code);
  // The same address with the same prefix is a duplicate and is refused, whereas a changed prefix
  // below is accepted as an update.
  EXPECT_EQ(ip_helper->create_unicast_entry(added), windows_errors::object_already_exists.code);
  // The same address with another prefix takes the new one.
  added.on_link_prefix_length = 16;
  EXPECT_EQ(ip_helper->create_unicast_entry(added), windows_errors::success.code);
  EXPECT_EQ(ip_helper->delete_unicast_entry(manual), windows_errors::success.code);
  EXPECT_EQ(ip_helper->delete_unicast_entry(manual), windows_errors::element_not_found.code);
  auto kept = manual;
  kept.address = {10, 20, 0, 5};
  kept.on_link_prefix_length = 16;
  EXPECT_EQ(unicast_rows_of(*ip_helper, v0.if_index), std::vector{kept});

  const Ipv4ForwardRow old_route{
      .interface_luid = v0.luid, .interface_index = v0.if_index, .next_hop = {10, 20, 0, 2}, .metric = 40000};
  const Ipv4ForwardRow new_route{
      .interface_luid = v0.luid, .interface_index = v0.if_index, .next_hop = {10, 20, 0, 9}, .metric = 1};
  EXPECT_EQ(ip_helper->create_forward_entry(new_route), windows_errors::success.code);
  EXPECT_EQ(ip_helper->create_forward_entry(new_route), windows_errors::object_already_exists.code);
  EXPECT_EQ(ip_helper->delete_forward_entry(old_route), windows_errors::success.code);
  EXPECT_EQ(ip_helper->delete_forward_entry(old_route), windows_errors::element_not_found.code);
  EXPECT_EQ(default_routes(*ip_helper), std::vector{new_route});
  // A gateway the link cannot reach is refused as Windows refuses a bad row.
  auto unreachable = new_route;
  unreachable.next_hop = {10, 99, 0, 1};
  EXPECT_EQ(ip_helper->create_forward_entry(unreachable), windows_errors::invalid_parameter.code);
}

TEST_F(LinuxNetworkInNetworkNamespace, TcpipInterfaceKeysFollowTheKernel) {
  const auto base = std::make_shared<standin::RegistryStandin>();
  const auto registry = overlay_tcpip_interfaces(base, source);
  const auto v0 = adapter_named("v0");
  const auto v1 = adapter_named("v1");
  const auto v0_key = tcpip_interface_key("{" + v0.guid + "}");
  const auto v1_key = tcpip_interface_key("{" + v1.guid + "}");
  const auto values = [&](const RegistryKey& key) { return *registry->list_values(key); };
  const auto multi = [](std::vector<std::string> texts) { return RegistryValue::multi_string(texts); };

  // The loopback interface has no key.
  auto subkeys = *registry->list_subkeys({RegistryHive::local_machine, std::string(tcpip_interfaces_path)});
  auto expected_subkeys = std::vector<std::string>{"{" + v0.guid + "}", "{" + v1.guid + "}"};
  // The subkeys may come in any order, so both lists are sorted before they are compared.
  std::ranges::sort(subkeys);
  std::ranges::sort(expected_subkeys);
  EXPECT_EQ(subkeys, expected_subkeys);

  EXPECT_EQ(values(v0_key), (std::vector<RegistryValueEntry>{
                                {"EnableDHCP", RegistryValue::dword(0)},
                                {"IPAddress", multi({"10.20.0.1"})},
                                {"SubnetMask", multi({"255.255.255.0"})},
                                {"DefaultGateway", multi({"10.20.0.2"})},
                                {"DefaultGatewayMetric", multi({"40000"})},
                            }));
  // Without an address DHCP counts as on, as for a new Windows adapter.
  const std::vector<RegistryValueEntry> dhcp = {
      {"EnableDHCP", RegistryValue::dword(1)}, {"IPAddress", multi({"0.0.0.0"})},   {"SubnetMask", multi({"0.0.0.0"})},
      {"DefaultGateway", multi({})},           {"DefaultGatewayMetric", multi({})},
  };
  EXPECT_EQ(values(v1_key), dhcp);
  // A lease beside a static address means DHCP.
  ASSERT_TRUE(run_ip({"address", "add", "10.20.1.1/24", "dev", "v0", "valid_lft", "600", "preferred_lft", "600"}));
  EXPECT_EQ(values(v0_key), dhcp);
  ASSERT_TRUE(run_ip({"address", "del", "10.20.1.1/24", "dev", "v0"}));
  ASSERT_TRUE(run_ip({"address", "add", "10.30.0.1/16", "dev", "v0"}));
  EXPECT_EQ(registry->read_value(v0_key, "IPAddress"), multi({"10.20.0.1", "10.30.0.1"}));
  EXPECT_EQ(registry->read_value(v0_key, "SubnetMask"), multi({"255.255.255.0", "255.255.0.0"}));

  // Values set there are taken and the kernel's state still shows.
  ASSERT_TRUE(registry->open_key(v0_key, RegistryAccess::write));
  // Unlike under the network class key, a write here reports success. It changes neither what is
  // read back, since v0 has only static addresses and EnableDHCP stays 0, nor the base registry,
  // where the key still does not exist.
  ASSERT_TRUE(registry->write_value(v0_key, "EnableDHCP", RegistryValue::dword(1)));
  EXPECT_EQ(registry->read_value(v0_key, "EnableDHCP"), RegistryValue::dword(0));
  EXPECT_EQ(base->open_key(v0_key, RegistryAccess::read).error(), windows_errors::file_not_found);
}

}  // namespace
}  // namespace tarvelix::platform

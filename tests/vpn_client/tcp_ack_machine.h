#pragma once
// A stand-in machine for the TCP-ACK tests: adapters of the IP Helper list,
// IPv4 default routes and the network list's connectivity per adapter, in
// the few words the cases need.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/standin/ip_helper_standin.h"
#include "platform/standin/network_connections_standin.h"
#include "platform/testing/test_platform.h"
#include "platform/windows/guid.h"

namespace tarvelix::vpn_client::tcp_ack_test {

inline constexpr std::uint32_t kEthernet = 6;
inline constexpr std::uint32_t kWireless = 71;
inline constexpr std::uint32_t kTunnel = 131;
inline constexpr std::uint32_t kIpv4Internet = 0x40;
inline constexpr std::uint32_t kIpv6Internet = 0x400;

struct Adapter {
  std::string name;
  std::string adapter_name;  // the AdapterName as Windows gives it
  std::uint32_t if_index = 0;
  std::uint32_t if_type = kEthernet;
  bool up = true;
};

struct Route {
  std::uint32_t if_index = 0;
  std::uint32_t metric = 0;
};

// Connectivity bits per AdapterName, each adapter on a network of its own.
struct Connectivity {
  std::string adapter_name;
  std::uint32_t bits = 0;
};

inline platform::IpAdapterAddresses ip_adapter(const Adapter& adapter) {
  return {.adapter_name = adapter.adapter_name,
          .description = "adapter " + adapter.name,
          .friendly_name = adapter.name,
          .if_index = adapter.if_index,
          .if_type = adapter.if_type,
          .oper_status = adapter.up ? 1u : 2u};
}

inline platform::Ipv4ForwardRow default_route(const Route& route) {
  return {.interface_index = route.if_index, .next_hop = {10, 0, 0, 1}, .metric = route.metric};
}

inline platform::standin::NetworkList network_list(const std::vector<Connectivity>& connectivity) {
  platform::standin::NetworkList list;
  for (const auto& item : connectivity) {
    const auto guid = platform::guid_from_text(item.adapter_name).value_or(platform::Guid{});
    list.networks.push_back({.id = guid,
                             .name = std::string("Network"),
                             .connectivity = item.bits,
                             .connections = std::vector<platform::NetworkConnectionInfo>{{guid, item.bits}}});
  }
  return list;
}

// Seeds the platform's IP Helper with these and replaces its network list by a
// stand-in holding them, with a connection object, connected, for each adapter.
inline void seed_machine(platform::TestPlatform& platform, const std::vector<Adapter>& adapters,
                         const std::vector<Route>& routes, const std::vector<Connectivity>& connectivity) {
  platform::standin::IpHelperTables tables;
  for (const auto& adapter : adapters) tables.adapters.push_back(ip_adapter(adapter));
  for (const auto& route : routes) tables.routes.push_back(default_route(route));
  platform.standins().ip_helper->seed(std::move(tables));
  auto list = network_list(connectivity);
  for (const auto& adapter : adapters) {
    if (const auto guid = platform::guid_from_text(adapter.adapter_name)) {
      list.connections.push_back(platform::NetConnectionProperties{*guid, 2, adapter.name});
    }
  }
  platform.standins().network_connections->seed(std::move(list));
}

inline const std::string kEthernetGuid = "{11111111-2222-3333-4444-555555555555}";
inline const std::string kVpnGuid = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

// An up Ethernet adapter "Ethernet" on the only default route with IPv4
// internet, and the VPN adapter "Tarvelix VPN".
inline void seed_two_adapters(platform::TestPlatform& platform) {
  seed_machine(platform, {{"Ethernet", kEthernetGuid, 4}, {"Tarvelix VPN", kVpnGuid, 9}}, {{4, 25}},
               {{kEthernetGuid, kIpv4Internet}});
}

// The two adapters, but the route table cannot be read (GetIpForwardTable2 answers 5).
inline void seed_unreadable_route_table(platform::TestPlatform& platform) {
  seed_two_adapters(platform);
  auto& ip_helper = *platform.standins().ip_helper;
  auto tables = ip_helper.tables();
  tables.routes_result = 5;
  ip_helper.seed(tables);
}

}  // namespace tarvelix::vpn_client::tcp_ack_test

// Network configuration: adapters, IPv4 settings, DNS, routes, the hosts
// file, connectivity, the Wi-Fi check and the TCP port probe.

#include "app/command_declaration.h"
#include "network/adapter_inventory.h"
#include "network/adapter_rename.h"
#include "network/client_network_adapters.h"
#include "network/connectivity.h"
#include "network/dns_reset.h"
#include "network/hosts_file.h"
#include "network/ipv4_apply.h"
#include "network/ipv4_settings.h"
#include "network/plugin_network_adapters.h"
#include "network/tcp_port_probe.h"
#include "network/route_table.h"
#include "network/wifi_check.h"

namespace tarvelix::app {

std::vector<Command> network_commands() {
  using namespace arg;
  return {
      operation("is_wifi", Kind::Async, params(state<platform::Platform>("platform")), network::is_wifi),
      operation("native_network_adapter_rename", Kind::Async,
                params(required<text>("currentName"), required<text>("newName"), state<platform::Platform>("platform"),
                       host_telemetry()),
                network::native_network_adapter_rename),
      operation("native_tcp_port_probe", Kind::Async,
                params(required<text>("host"), required<u16>("port"), required<u64>("timeoutMs"),
                       optional<optional_text>("expectedLocalIp"), state<platform::Platform>("platform")),
                network::native_tcp_port_probe),
      operation("query_client_network_adapter_info", Kind::Async, params(state<platform::Platform>("platform")),
                network::query_client_network_adapter_info, kQuery),
      operation("query_ipv4_route_table", Kind::Async, params(state<platform::Platform>("platform")),
                network::query_ipv4_route_table, kQuery),
      operation("query_network_adapter_info", Kind::Async, params(state<platform::Platform>("platform")),
                network::query_network_adapter_info, kQuery),
      operation("query_network_adapter_ipv4_settings", Kind::Async, params(state<platform::Platform>("platform")),
                network::query_network_adapter_ipv4_settings, kQuery),
      operation("query_network_connectivity_by_adapter_guids", Kind::Async,
                params(required<text_list>("guids"), state<platform::Platform>("platform")),
                network::query_network_connectivity_by_adapter_guids, kQuery),
      operation("query_plugin_network_adapter_info", Kind::Async, params(state<platform::Platform>("platform")),
                network::query_plugin_network_adapter_info, kQuery),
      operation("remove_hosts_entries", Kind::Async,
                params(required<text>("path"), required<text>("marker"), state<platform::Platform>("platform"),
                       host_telemetry()),
                network::remove_hosts_entries),
      operation("reset_interface_dns_to_dhcp", Kind::Async,
                params(required<text>("interfaceName"), state<platform::Platform>("platform"),
                       state<network::DnsSettingsEntry>("dns_settings"), host_telemetry()),
                network::reset_interface_dns_to_dhcp),
      operation("set_network_adapter_ipv4_settings", Kind::Async,
                params(required<network_adapter_ipv4_apply>("setting"), state<platform::Platform>("platform")),
                network::set_network_adapter_ipv4_settings),
  };
}

}  // namespace tarvelix::app

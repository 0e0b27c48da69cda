// Network configuration: adapters, IPv4 settings, DNS, routes, the hosts
// file, connectivity, the Wi-Fi check and the TCP port probe.

#include "app/command_declaration.h"
#include "network/adapter_inventory.h"
#include "network/adapter_rename.h"
#include "network/arguments.h"
#include "network/client_network_adapters.h"
#include "network/connectivity.h"
#include "network/dns_reset.h"
#include "network/hosts_file.h"
#include "network/ipv4_apply.h"
#include "network/ipv4_settings.h"
#include "network/plugin_network_adapters.h"
#include "network/route_table.h"
#include "network/tcp_port_probe.h"
#include "network/wifi_check.h"
#include "platform/platform.h"
#include "platform/sockets/connect_waits.h"

namespace tarvelix::app {

// Each params list gives the order of decoding, which need not be the order of the handler's own
// parameters: what the host lends comes first there, then the arguments and managed state in
// listed order.
std::vector<Command> network_commands() {
  using namespace arg;
  using platform::Platform;
  // Hands over the platform as a reference that is held only for the call. native_tcp_port_probe
  // asks for state<Platform> instead, which decodes to a shared_ptr, so a handler that answers
  // later can keep its own share of the platform.
  const auto host = whole_platform();
  const auto wmi = facility<&Platform::wmi>();
  // For handlers that need just the time source; like wmi, it fails to decode when no platform is
  // managed, and the error takes the place of the value.
  const auto clock = facility<&Platform::clock>();
  // Unlike the facilities, this decodes even without a host context, falling back to the process's
  // telemetry.
  const auto records = host_telemetry();
  // The DNS settings entry is managed state, handed over after the facilities.
  const auto reset_dns = [](const platform::IpHelper& ip_helper, platform::Wmi& wmi, telemetry::Telemetry& telemetry,
                            const std::string& interface_name,
                            const std::shared_ptr<network::DnsSettingsEntry>& entry) {
    // Puts the values into the order reset_interface_dns expects. The entry arrives as a
    // shared_ptr that the caller holds for the call, so the reference made from it stays valid
    // until this returns.
    return network::reset_interface_dns(ip_helper, wmi, *entry, telemetry, interface_name);
  };
  // The entries that rename, remove, reset or set something carry no kQuery, so that their start
  // is recorded. For the port probe, called_at lets timeoutMs count from the moment the host took
  // the call: with a timeout of 500 ms and 200 ms spent in the queue, 300 ms are left.
  return {
      operation("is_wifi", Kind::async, in_lane(core::Lane::general),
                params(host, records, host_runtime(), command_name()), network::is_wifi),
      operation("native_network_adapter_rename", Kind::async, on_named_thread,
                params(required<text>("currentName"), required<text>("newName"),
                       facility<&Platform::network_connections>(), clock, records),
                network::rename_network_adapter),
      operation("native_tcp_port_probe", Kind::async,
                answers_later<network::TcpPortProbeResult>(core::Lane::network_probes),
                params(required<text>("host"), required<u16>("port"), required<u64>("timeoutMs"),
                       optional<optional_text>("expectedLocalIp"), state<Platform>("platform"),
                       state<platform::ConnectWaits>("connect_waits"), called_at()),
                network::probe_tcp_port),
      operation("query_client_network_adapter_info", Kind::async, on_named_thread, params(host),
                network::query_client_network_adapters, kQuery),
      operation("query_ipv4_route_table", Kind::async, on_named_thread, params(wmi), network::query_default_routes_wmi,
                kQuery),
      operation("query_network_adapter_info", Kind::async, on_named_thread, params(wmi),
                network::query_wmi_network_adapters, kQuery),
      operation("query_network_adapter_ipv4_settings", Kind::async, on_named_thread, params(host, records),
                network::query_adapter_ipv4_settings, kQuery),
      operation("query_network_connectivity_by_adapter_guids", Kind::async, on_named_thread,
                params(required<text_list>("guids"), host, records), network::query_connectivity_by_adapter_guids,
                kQuery),
      operation("query_plugin_network_adapter_info", Kind::async, on_named_thread, params(host, records),
                network::query_plugin_network_adapters, kQuery),
      // Its waits on a lock another program may hold fill its own lane.
      operation(
          "remove_hosts_entries", Kind::async, on_lane(core::Lane::hosts_file),
          params(required<text>("path"), required<text>("marker"), facility<&Platform::file_system>(), clock, records),
          network::remove_hosts_lines),
      operation("reset_interface_dns_to_dhcp", Kind::async, on_named_thread,
                params(required<text>("interfaceName"), facility<&Platform::ip_helper>(), wmi,
                       state<network::DnsSettingsEntry>("dns_settings"), records),
                reset_dns),
      operation("set_network_adapter_ipv4_settings", Kind::async, on_named_thread,
                params(required<network::decode_network_adapter_ipv4_apply>("setting"), host),
                network::apply_adapter_ipv4_settings),
  };
}

}  // namespace tarvelix::app

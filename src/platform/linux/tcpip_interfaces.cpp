#include "platform/linux/tcpip_interfaces.h"

#include <linux/if_addr.h>

#include <algorithm>

#include "platform/ip_helper.h"
#include "platform/standin/registry_overlay.h"
#include "platform/standin/registry_path.h"
#include "platform/windows/tcpip_interface_key.h"

namespace tarvelix::platform {
namespace {

struct InterfaceValues {
  bool dhcp = true;
  std::vector<std::string> addresses;
  std::vector<std::string> masks;
  std::vector<std::string> gateways;
  std::vector<std::string> metrics;
};

InterfaceValues values_of(std::uint32_t index, const std::vector<Ipv4Address>& addresses,
                          const std::vector<Ipv4Route>& routes) {
  InterfaceValues values;
  bool any_address = false;
  bool any_lease = false;
  for (const auto& address : addresses) {
    if (address.interface_index != index) continue;
    any_address = true;
    any_lease = any_lease || !(address.flags & IFA_F_PERMANENT);
    values.addresses.push_back(ipv4_text(address.address));
    values.masks.push_back(ipv4_text(prefix_mask(address.prefix_length)));
  }
  values.dhcp = !any_address || any_lease;
  if (values.dhcp) {
    values.addresses = {"0.0.0.0"};
    values.masks = {"0.0.0.0"};
    return values;
  }
  for (const auto& route : routes) {
    if (route.interface_index != index || route.prefix_length != 0 || route.gateway == std::array<std::uint8_t, 4>{}) {
      continue;
    }
    values.gateways.push_back(ipv4_text(route.gateway));
    values.metrics.push_back(std::to_string(route.metric));
  }
  return values;
}

}  // namespace

standin::RegistryTree tcpip_interfaces_tree(const std::vector<AdapterView>& adapters,
                                            const std::vector<Ipv4Address>& addresses,
                                            const std::vector<Ipv4Route>& routes) {
  standin::RegistryTree tree;
  const auto root = standin::resolve_key({RegistryHive::local_machine, std::string(tcpip_interfaces_path)});
  (void)tree.create(*root);
  for (const auto& adapter : adapters) {
    if (adapter.if_type == if_types::software_loopback) continue;
    const auto key = *standin::resolve_key(tcpip_interface_key("{" + adapter.guid + "}"));
    const auto values = values_of(adapter.if_index, addresses, routes);
    (void)tree.create(key);
    (void)tree.write(key, "EnableDHCP", RegistryValue::dword(values.dhcp ? 1 : 0));
    (void)tree.write(key, "IPAddress", RegistryValue::multi_string(values.addresses));
    (void)tree.write(key, "SubnetMask", RegistryValue::multi_string(values.masks));
    (void)tree.write(key, "DefaultGateway", RegistryValue::multi_string(values.gateways));
    (void)tree.write(key, "DefaultGatewayMetric", RegistryValue::multi_string(values.metrics));
  }
  return tree;
}

std::shared_ptr<Registry> overlay_tcpip_interfaces(std::shared_ptr<Registry> base, LinuxAdapterSource source) {
  auto provide = [source = std::move(source)] {
    const auto adapters = read_adapters(source);
    const auto addresses = dump_ipv4_addresses();
    const auto routes = dump_ipv4_routes();
    if (!adapters || !addresses || !routes) return tcpip_interfaces_tree({}, {}, {});
    return tcpip_interfaces_tree(*adapters, *addresses, *routes);
  };
  return std::make_shared<standin::RegistryOverlay>(
      std::move(base), RegistryKey{RegistryHive::local_machine, std::string(tcpip_interfaces_path)}, std::move(provide),
      standin::OverlayWrites::absorbed);
}

}  // namespace tarvelix::platform

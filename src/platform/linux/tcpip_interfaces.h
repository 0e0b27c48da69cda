#pragma once
// The TCP/IP interface keys of this Linux machine's adapters, made afresh
// from the kernel's state on every read and laid over the host's registry.
// Each adapter of the mapping (adapter_view.h) but the loopback one has a
// key named by its braced GUID, with the values of tcpip_interface_key.h:
//
// - EnableDHCP is 1 when one of the link's IPv4 addresses has a lifetime
//   (DHCP clients install their leases with the lease's lifetimes; an
//   address set by hand is permanent) or when the link has no IPv4 address
//   at all (as a Windows adapter starts with DHCP on); else 0.
// - With DHCP on, IPAddress and SubnetMask hold "0.0.0.0" and the gateway
//   lists are empty, as Windows writes them when DHCP is switched on.
// - Static: IPAddress and SubnetMask the link's addresses and their masks
//   in the kernel's order; DefaultGateway and DefaultGatewayMetric the next
//   hops and priorities of the main table's default routes over the link.
//
// The keys take values set on them without keeping them: the IPv4 settings
// write them just before they change the addresses and routes that the
// keys are made from.

#include <memory>
#include <vector>

#include "platform/linux/linux_adapters.h"
#include "platform/registry.h"
#include "platform/standin/registry_tree.h"

namespace tarvelix::platform {

standin::RegistryTree tcpip_interfaces_tree(const std::vector<AdapterView>& adapters,
                                            const std::vector<Ipv4Address>& addresses,
                                            const std::vector<Ipv4Route>& routes);

// `base` with the Interfaces key answered from the kernel's state; when that
// cannot be read, the key holds no adapters.
std::shared_ptr<Registry> overlay_tcpip_interfaces(std::shared_ptr<Registry> base, LinuxAdapterSource source);

}  // namespace tarvelix::platform

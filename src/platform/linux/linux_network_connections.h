#pragma once
// The network list and connection objects of this Linux machine, read afresh
// on each call through the adapter mapping of adapter_view.h: addresses from
// getifaddrs, IPv4 default routes over rtnetlink, IPv6 ones from the
// calling thread's /proc/thread-self/net/ipv6_route. A failed read fails the
// enumeration with E_FAIL and the reason as its description. A
// connection's name is the adapter's connection name; its rename,
// disconnect and connect are those of linux_connection_calls.h.

#include <cstdint>
#include <memory>

#include "platform/linux/linux_adapters.h"
#include "platform/network_connections.h"

namespace tarvelix::platform {

std::shared_ptr<NetworkConnections> make_linux_network_connections(LinuxAdapterSource source);

// What one adapter can reach, per address family.
struct AdapterReach {
  bool ipv4_address = false;
  bool ipv4_default_route = false;
  bool ipv6_address = false;  // of global scope
  bool ipv6_default_route = false;

  friend bool operator==(const AdapterReach&, const AdapterReach&) = default;
};

// The NLM_CONNECTIVITY bits of that reach.
std::uint32_t network_connectivity(const AdapterReach& reach);

}  // namespace tarvelix::platform

/*
 * Builds two lists from one adapter mapping: the networks that adapters are joined to, and the
 * connection objects for the adapters themselves. For the networks, addresses and default routes
 * are gathered into one map keyed by interface name, and each adapter's entry there is turned into
 * connectivity bits that decide both the flags and the name reported. The connection list needs
 * neither addresses nor routes and comes straight from the mapping. Changes to a connection are
 * handed on with the same adapter source. Nothing is cached between calls, so two calls in a row
 * may see different links.
 */
#include "platform/linux/linux_network_connections.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/linux/linux_connection_calls.h"
#include "platform/windows/com_error.h"
#include "platform/windows/os_error_text.h"

namespace tarvelix::platform {
namespace {

// These bits are combined by OR, one from the IPv4 group and one from the IPv6 group, so no two of
// them may overlap.
constexpr std::uint32_t ipv4_no_traffic = 0x1;
constexpr std::uint32_t ipv6_no_traffic = 0x2;
constexpr std::uint32_t ipv4_subnet = 0x10;
constexpr std::uint32_t ipv4_internet = 0x40;
constexpr std::uint32_t ipv6_subnet = 0x100;
constexpr std::uint32_t ipv6_internet = 0x400;

using ReachByInterface = std::map<std::string, AdapterReach, std::less<>>;

// Both lists report a failed read through here, so the caller sees the same call and code and only
// the reason differs.
std::unexpected<NetworkListError> enumeration_failure(std::string reason) {
  return std::unexpected(
      NetworkListError{NetworkListCall::enumerate, ComError{com_results::unspecified, std::move(reason)}});
}

// Link-local, loopback and unspecified addresses do not count, since the kernel gives an IPv6 link
// a link-local address by itself and that would make it look connected. Unique local addresses do
// pass.
bool has_global_scope(const in6_addr& address) {
  return !IN6_IS_ADDR_LINKLOCAL(&address) && !IN6_IS_ADDR_LOOPBACK(&address) && !IN6_IS_ADDR_UNSPECIFIED(&address);
}

// Marks which interfaces hold an address of each family. getifaddrs lists an interface once per
// address, so the map's operator[] makes the entry on first sight and later ones only add flags to
// it.
std::expected<void, std::string> add_addresses(ReachByInterface& reach) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::unexpected("getifaddrs: " + errno_error_text(errno));
  // The loop has no early return, because the list must reach freeifaddrs below.
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address is listed with a null ifa_addr, which must be skipped before
    // its family is read.
    if (entry->ifa_addr == nullptr) continue;
    if (entry->ifa_addr->sa_family == AF_INET) {
      // Any IPv4 address counts here; unlike IPv6 there is no test of its scope.
      reach[entry->ifa_name].ipv4_address = true;
    } else if (entry->ifa_addr->sa_family == AF_INET6 &&
               has_global_scope(reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr)) {
      reach[entry->ifa_name].ipv6_address = true;
    }
  }
  ::freeifaddrs(list);
  return {};
}

// Routes name their link by index while the map is keyed by name, so the adapter list translates
// between them. A route whose index matches no adapter is dropped.
void add_ipv4_default_routes(ReachByInterface& reach, const std::vector<AdapterView>& adapters,
                             const std::vector<Ipv4Route>& routes) {
  for (const auto& route : routes) {
    // A prefix length of 0 matches every destination, which is what makes a route the default one.
    if (route.prefix_length != 0) continue;
    for (const auto& adapter : adapters) {
      if (adapter.if_index == route.interface_index) reach[adapter.interface_name].ipv4_default_route = true;
    }
  }
}

// A line of ipv6_route: destination, its prefix length, source, its prefix
// length, next hop, metric, reference count, use count, flags (all
// hexadecimal) and the device name.
void add_ipv6_default_routes(ReachByInterface& reach) {
  constexpr unsigned long route_up = 0x1;        // RTF_UP
  constexpr unsigned long route_reject = 0x200;  // RTF_REJECT
  std::ifstream table("/proc/thread-self/net/ipv6_route");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string destination, prefix, source, source_prefix, next_hop, metric, references, uses, flags, device;
    if (!(fields >> destination >> prefix >> source >> source_prefix >> next_hop >> metric >> references >> uses >>
          flags >> device)) {
      // A line with fewer than ten fields is passed over and the reading goes on.
      continue;
    }
    unsigned long flag_bits = 0;
    if (std::from_chars(flags.data(), flags.data() + flags.size(), flag_bits, 16).ec != std::errc{}) continue;
    // The prefix must be tested along with the destination, since the host route ::/128 has the
    // same 32 zeros but prefix "80". Flags "00450003" have bit 0x1 set and 0x200 clear, so such a
    // route counts; a reject route only refuses traffic and does not.
    if (destination == std::string(32, '0') && prefix == "00" && (flag_bits & route_up) != 0 &&
        (flag_bits & route_reject) == 0) {
      reach[device].ipv6_default_route = true;
    }
  }
}

// An interface known only from a route gets an entry too, so finding a name in the result does not
// prove that it has an address.
std::expected<ReachByInterface, std::string> read_reach(const std::vector<AdapterView>& adapters) {
  ReachByInterface reach;
  if (auto added = add_addresses(reach); !added) return std::unexpected(added.error());
  const auto routes = dump_ipv4_routes();
  if (!routes) return std::unexpected(routes.error());
  add_ipv4_default_routes(reach, adapters, *routes);
  add_ipv6_default_routes(reach);
  return reach;
}

// Text that does not parse as a GUID gives a default Guid instead of failing the whole list.
Guid guid_of(const std::string& text) { return guid_from_text(text).value_or(Guid{}); }

class LinuxNetworkConnections final : public NetworkConnections {
 public:
  explicit LinuxNetworkConnections(LinuxAdapterSource source) : source_(std::move(source)) {}

  std::expected<std::vector<NetworkInfo>, NetworkListError> networks() const override {
    const auto adapters = read_adapters(source_);
    if (!adapters) return enumeration_failure(adapters.error());
    const auto reach = read_reach(*adapters);
    if (!reach) return enumeration_failure(reach.error());
    std::vector<NetworkInfo> networks;
    for (const auto& adapter : *adapters) {
      const auto found = reach->find(adapter.interface_name);
      // The address flags are tested as well as the entry's presence, because a default route
      // alone creates an entry.
      const bool addressed = found != reach->end() && (found->second.ipv4_address || found->second.ipv6_address);
      if (adapter.if_type == if_types::software_loopback || adapter.oper_status != 1 || !addressed) continue;
      const auto connectivity = network_connectivity(found->second);
      // One family with a default route is enough: 0x42 (IPv4 internet, no IPv6 traffic) meets the
      // mask 0x440 and gives "Network", while 0x12 (IPv4 subnet only) gives "Unidentified
      // network".
      const bool internet = (connectivity & (ipv4_internet | ipv6_internet)) != 0;
      // Each adapter makes a network of its own with a single connection, so both carry the same
      // connectivity. The network's id is derived from the machine id and interface name, the
      // connection's from the adapter's GUID.
      networks.push_back({
          .id = guid_of(network_guid(source_.machine_id, adapter.interface_name)),
          .name = internet ? "Network" : "Unidentified network",
          .connectivity = connectivity,
          .connections =
              std::vector<NetworkConnectionInfo>{{.adapter_id = guid_of(adapter.guid), .connectivity = connectivity}},
      });
    }
    return networks;
  }

  // Adapters that are down or have no address stay in this list, unlike in networks(); only
  // loopback is left out.
  std::expected<std::vector<NetConnectionEntry>, NetworkListError> connections() const override {
    const auto adapters = read_adapters(source_);
    if (!adapters) return enumeration_failure(adapters.error());
    std::vector<NetConnectionEntry> connections;
    for (const auto& adapter : *adapters) {
      if (adapter.if_type == if_types::software_loopback) continue;
      connections.emplace_back(NetConnectionProperties{
          .guid = guid_of(adapter.guid), .status = adapter.net_connection_status, .name = adapter.connection_name});
    }
    return connections;
  }

  // This and the next three calls differ only in the LinuxConnectionCall they pass; the GUID picks
  // the connection, and only rename has a further argument.
  std::expected<void, ComError> set_proxy_blanket(const Guid& connection) override {
    return call_linux_connection(source_, LinuxConnectionCall::set_proxy_blanket, connection);
  }
  std::expected<void, ComError> rename(const Guid& connection, std::string_view new_name) override {
    return call_linux_connection(source_, LinuxConnectionCall::rename, connection, new_name);
  }
  std::expected<void, ComError> disconnect(const Guid& connection) override {
    return call_linux_connection(source_, LinuxConnectionCall::disconnect, connection);
  }
  std::expected<void, ComError> connect(const Guid& connection) override {
    return call_linux_connection(source_, LinuxConnectionCall::connect, connection);
  }

 private:
  const LinuxAdapterSource source_;
};

}  // namespace

// Each family is judged by itself, and a default route counts only together with an address of
// that family. With an IPv4 address and default route but no IPv6 address the result is 0x40 | 0x2
// = 0x42, even if an IPv6 default route exists.
std::uint32_t network_connectivity(const AdapterReach& reach) {
  const std::uint32_t ipv4 = reach.ipv4_default_route && reach.ipv4_address ? ipv4_internet
                             : reach.ipv4_address                           ? ipv4_subnet
                                                                            : ipv4_no_traffic;
  const std::uint32_t ipv6 = reach.ipv6_default_route && reach.ipv6_address ? ipv6_internet
                             : reach.ipv6_address                           ? ipv6_subnet
                                                                            : ipv6_no_traffic;
  return ipv4 | ipv6;
}

std::shared_ptr<NetworkConnections> make_linux_network_connections(LinuxAdapterSource source) {
  return std::make_shared<LinuxNetworkConnections>(std::move(source));
}

}  // namespace tarvelix::platform

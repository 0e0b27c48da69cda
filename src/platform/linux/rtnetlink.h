#pragma once
// A small rtnetlink client: one request on a fresh NETLINK_ROUTE socket, a
// dump read until the kernel says done or a change until it acknowledges.
// It answers for the network namespace of the calling thread.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/adapter_view.h"

namespace tarvelix::platform {

// Every link, in the kernel's order (by index), with the kernel's facts
// only: the /sys fields of LinkFacts are left empty.
std::expected<std::vector<LinkFacts>, std::string> dump_links();

// One IPv4 unicast route of the main table; a multipath route gives one
// entry per next hop.
struct Ipv4Route {
  std::array<std::uint8_t, 4> destination{};
  std::uint8_t prefix_length = 0;
  std::array<std::uint8_t, 4> gateway{};  // 0.0.0.0 for an on-link route
  std::uint32_t interface_index = 0;
  std::uint32_t metric = 0;  // RTA_PRIORITY, 0 when not given

  friend bool operator==(const Ipv4Route&, const Ipv4Route&) = default;
};

// In the kernel's order.
std::expected<std::vector<Ipv4Route>, std::string> dump_ipv4_routes();

// A change the kernel refused: its errno and the text
// "rtnetlink <what>: <strerror>".
struct RtnetlinkError {
  int error = 0;
  std::string text;

  friend bool operator==(const RtnetlinkError&, const RtnetlinkError&) = default;
};

// Sets the alias (IFLA_IFALIAS) of the link with kernel index `index`; an
// empty alias removes it. The alias holds at most 255 bytes.
std::expected<void, RtnetlinkError> set_link_alias(std::uint32_t index, std::string_view alias);
// Sets the link up or down (IFF_UP), as `ip link set X up` does.
std::expected<void, RtnetlinkError> set_link_up(std::uint32_t index, bool up);

// One IPv4 address of a link.
struct Ipv4Address {
  std::uint32_t interface_index = 0;
  std::array<std::uint8_t, 4> address{};  // IFA_LOCAL
  std::uint8_t prefix_length = 0;
  std::uint32_t flags = 0;  // IFA_F_*
  // Seconds; 0xffffffff for a permanent address.
  std::uint32_t valid_lifetime = 0xffffffff;
  std::uint32_t preferred_lifetime = 0xffffffff;

  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

// In the kernel's order (by link, primary addresses first).
std::expected<std::vector<Ipv4Address>, std::string> dump_ipv4_addresses();

// The changes; each fails with the errno the kernel answers. A new address
// is permanent when both lifetimes are 0xffffffff; adding one the link has
// already is EEXIST, deleting one it lacks EADDRNOTAVAIL.
std::expected<void, int> add_ipv4_address(const Ipv4Address& address);
std::expected<void, int> delete_ipv4_address(const Ipv4Address& address);
// Routes of the main table; a new one is a static unicast route (scope
// link without a gateway), adding one already there is EEXIST.
std::expected<void, int> add_ipv4_route(const Ipv4Route& route);
std::expected<void, int> delete_ipv4_route(const Ipv4Route& route);
// Sets the link's IPv4 setting promote_secondaries, with which deleting the
// first address of a subnet keeps the link's other addresses in it (the
// kernel otherwise deletes them along with it).
std::expected<void, int> set_promote_secondaries(std::uint32_t interface_index, bool promote);

}  // namespace tarvelix::platform

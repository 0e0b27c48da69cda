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

}  // namespace tarvelix::platform

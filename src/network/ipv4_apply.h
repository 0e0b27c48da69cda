#pragma once
// Switching one network connection between DHCP and a static IPv4
// configuration: the request is checked, the adapter found by its
// connection name, its TCP/IP interface key written, and then the live
// state changed through the IP Helper. With DHCP the interface's IPv4
// addresses and default routes go; a static setting creates its address
// first, then removes every other IPv4 address of the interface and
// replaces its default routes. Nothing is renewed, restarted, retried or
// rolled back: a failure leaves what was done before it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "network/adapter_addresses.h"
#include "network/arguments.h"
#include "platform/ip_helper.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::network {

using Ipv4 = std::array<std::uint8_t, 4>;

// Dotted decimal exactly: four fields 0 to 255, no sign, no leading zero
// in a field of more than one digit, nothing around.
std::optional<Ipv4> parse_dotted_ipv4(std::string_view text);

// Blocking; true or the error text.
std::expected<bool, std::string> apply_adapter_ipv4_settings(platform::Platform& platform,
                                                             const NetworkAdapterIpv4Apply& setting);

// The first adapter, in list order, whose connection name is `name` byte for byte.
std::expected<AdapterAddressRecord, std::string> find_adapter_by_connection_name(const platform::IpHelper& ip_helper,
                                                                                 std::string_view name);

// Deletes the IPv4 addresses of interface `if_index` but `keep`.
std::expected<void, std::string> delete_unicast_ipv4_addresses(platform::IpHelper& ip_helper, std::uint32_t if_index,
                                                               std::optional<Ipv4> keep);

// Deletes the IPv4 default routes of interface `if_index`, then creates one
// over `gateway` with metric 1 when there is a gateway.
std::expected<void, std::string> replace_default_route(platform::IpHelper& ip_helper, std::uint64_t luid,
                                                       std::uint32_t if_index, std::optional<Ipv4> gateway);

}  // namespace tarvelix::network

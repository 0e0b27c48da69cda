#include "network_quality/probe_target.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>

namespace tarvelix::network_quality {
namespace {

bool usable_ipv4(const sockaddr_in& address) {
  const std::uint32_t host = ntohl(address.sin_addr.s_addr);
  const std::uint32_t first_octet = host >> 24;
  return host != 0 && host != 0xFFFF'FFFFu && !(first_octet >= 224 && first_octet <= 239);
}

bool usable_ipv6(const sockaddr_in6& address) {
  const auto& bytes = address.sin6_addr.s6_addr;
  const bool unspecified = std::all_of(std::begin(bytes), std::end(bytes), [](std::uint8_t b) { return b == 0; });
  return !unspecified && bytes[0] != 0xFF;
}

}  // namespace

std::optional<platform::SocketAddress> select_probe_address(std::span<const platform::SocketAddress> resolved) {
  for (const auto& address : resolved) {
    if (address.family() == AF_INET && usable_ipv4(address.as_ipv4())) return address;
  }
  for (const auto& address : resolved) {
    if (address.family() == AF_INET6 && usable_ipv6(address.as_ipv6())) return address;
  }
  return std::nullopt;
}

}  // namespace tarvelix::network_quality

#include "platform/sockets/socket_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace tarvelix::platform {

std::optional<SocketAddress> SocketAddress::from_native(const sockaddr* address, socklen_t length) {
  SocketAddress out;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    out.length_ = sizeof(sockaddr_in);
  } else if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    out.length_ = sizeof(sockaddr_in6);
  } else {
    return std::nullopt;
  }
  std::memcpy(&out.storage_, address, out.length_);
  return out;
}

SocketAddress SocketAddress::ipv4(const in_addr& address, std::uint16_t port) {
  sockaddr_in native{};
  native.sin_family = AF_INET;
  native.sin_addr = address;
  native.sin_port = htons(port);
  return *from_native(reinterpret_cast<const sockaddr*>(&native), sizeof native);
}

SocketAddress SocketAddress::ipv6(const in6_addr& address, std::uint16_t port, std::uint32_t scope_id) {
  sockaddr_in6 native{};
  native.sin6_family = AF_INET6;
  native.sin6_addr = address;
  native.sin6_port = htons(port);
  native.sin6_scope_id = scope_id;
  return *from_native(reinterpret_cast<const sockaddr*>(&native), sizeof native);
}

std::optional<SocketAddress> SocketAddress::parse_ip(std::string_view text, std::uint16_t port) {
  // glibc's inet_pton takes exactly these forms: no leading zeros, no
  // shortened IPv4, no zone.
  const std::string literal(text);
  if (literal.size() != text.size()) return std::nullopt;  // an embedded NUL
  in_addr v4{};
  if (inet_pton(AF_INET, literal.c_str(), &v4) == 1) return ipv4(v4, port);
  in6_addr v6{};
  if (inet_pton(AF_INET6, literal.c_str(), &v6) == 1) return ipv6(v6, port);
  return std::nullopt;
}

std::string SocketAddress::ip_text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  // glibc writes the RFC 5952 form: lower case, longest zero run of two or more compressed.
  if (family() == AF_INET) {
    inet_ntop(AF_INET, &as_ipv4().sin_addr, buffer, sizeof buffer);
  } else {
    inet_ntop(AF_INET6, &as_ipv6().sin6_addr, buffer, sizeof buffer);
  }
  return buffer;
}

bool SocketAddress::same_ip(const SocketAddress& other) const {
  if (family() != other.family()) return false;
  if (family() == AF_INET) return as_ipv4().sin_addr.s_addr == other.as_ipv4().sin_addr.s_addr;
  return std::memcmp(&as_ipv6().sin6_addr, &other.as_ipv6().sin6_addr, sizeof(in6_addr)) == 0;
}

std::string SocketAddress::to_text() const {
  if (family() == AF_INET) return ip_text() + ":" + std::to_string(ntohs(as_ipv4().sin_port));
  std::string text = "[" + ip_text();
  if (as_ipv6().sin6_scope_id != 0) text += "%" + std::to_string(as_ipv6().sin6_scope_id);
  return text + "]:" + std::to_string(ntohs(as_ipv6().sin6_port));
}

}  // namespace tarvelix::platform

#pragma once
// An IPv4 or IPv6 socket address and its text form.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelix::platform {

class SocketAddress {
 public:
  SocketAddress() = default;
  // Keeps an AF_INET or AF_INET6 address; nullopt for any other family.
  static std::optional<SocketAddress> from_native(const sockaddr* address, socklen_t length);
  static SocketAddress ipv4(const in_addr& address, std::uint16_t port);
  static SocketAddress ipv6(const in6_addr& address, std::uint16_t port, std::uint32_t scope_id = 0);
  // An IP address literal with `port`: IPv4 dotted decimal (four groups of
  // 0..255, no leading zero) or IPv6 text ("::" compression, a dotted IPv4
  // tail); nothing around it, no brackets, zone, port or name.
  static std::optional<SocketAddress> parse_ip(std::string_view text, std::uint16_t port = 0);

  int family() const { return storage_.ss_family; }
  const sockaddr* native() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t native_length() const { return length_; }
  const sockaddr_in& as_ipv4() const { return *reinterpret_cast<const sockaddr_in*>(&storage_); }
  const sockaddr_in6& as_ipv6() const { return *reinterpret_cast<const sockaddr_in6*>(&storage_); }

  // "192.0.2.1:862", "[2001:db8::1]:862", "[fe80::1%2]:862".
  std::string to_text() const;
  // The address alone: "192.0.2.1", "2001:db8::1" (RFC 5952).
  std::string ip_text() const;
  // The same family and address bytes; ports and zones do not count.
  bool same_ip(const SocketAddress& other) const;

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

}  // namespace tarvelix::platform

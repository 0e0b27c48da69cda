#pragma once
// An IPv4 or IPv6 socket address and its text form.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tarvelix::platform {

class SocketAddress {
 public:
  SocketAddress() = default;
  // Keeps an AF_INET or AF_INET6 address; nullopt for any other family.
  static std::optional<SocketAddress> from_native(const sockaddr* address, socklen_t length);
  static SocketAddress ipv4(const in_addr& address, std::uint16_t port);
  static SocketAddress ipv6(const in6_addr& address, std::uint16_t port, std::uint32_t scope_id = 0);

  int family() const { return storage_.ss_family; }
  const sockaddr* native() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t native_length() const { return length_; }
  const sockaddr_in& as_ipv4() const { return *reinterpret_cast<const sockaddr_in*>(&storage_); }
  const sockaddr_in6& as_ipv6() const { return *reinterpret_cast<const sockaddr_in6*>(&storage_); }

  // "192.0.2.1:862", "[2001:db8::1]:862", "[fe80::1%2]:862".
  std::string to_text() const;

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

}  // namespace tarvelix::platform

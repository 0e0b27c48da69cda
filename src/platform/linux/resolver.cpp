#include "platform/sockets/resolver.h"

#include <netdb.h>

#include <memory>

#include "platform/linux/winsock_codes.h"

namespace tarvelix::platform {
namespace {

SocketError resolver_error(int status) {
  if (status == EAI_SYSTEM) return SocketError::last_os_error();
  return SocketError::own(gai_strerror(status), winsock_error_for_resolver(status));
}

}  // namespace

std::expected<std::vector<SocketAddress>, SocketError> resolve_host(const std::string& host, std::uint16_t port) {
  if (host.find('\0') != std::string::npos) return std::unexpected(resolver_error(EAI_NONAME));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0)
    return std::unexpected(resolver_error(status));
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);

  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (auto address = SocketAddress::from_native(entry->ai_addr, entry->ai_addrlen)) addresses.push_back(*address);
  }
  return addresses;
}

}  // namespace tarvelix::platform

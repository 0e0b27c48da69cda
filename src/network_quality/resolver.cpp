#include "network_quality/resolver.h"

#include <netdb.h>

#include <cerrno>
#include <memory>

#include "network_quality/test_error.h"

namespace tarvelix::network_quality {

std::expected<std::vector<SocketAddress>, std::string> resolve_with_system(const std::string& host,
                                                                           std::uint16_t port) {
  if (host.find('\0') != std::string::npos) return std::unexpected(std::string(gai_strerror(EAI_NONAME)));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    if (status == EAI_SYSTEM) return std::unexpected(system_error_text(errno));
    return std::unexpected(std::string(gai_strerror(status)));
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);

  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (auto address = SocketAddress::from_native(entry->ai_addr, entry->ai_addrlen)) addresses.push_back(*address);
  }
  return addresses;
}

}  // namespace tarvelix::network_quality

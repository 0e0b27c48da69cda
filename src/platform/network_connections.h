#pragma once
// The Network List Manager and the network-connections objects: the
// machine's networks with the connections that link each to an adapter, the
// connections with their name and status, and the calls that rename,
// disconnect and connect one connection. Each listing stands for one
// creation of the COM object and one enumeration; the per-element results
// keep the HRESULT of a call that fails for that element alone.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/com_error.h"
#include "platform/windows/guid.h"

namespace tarvelix::platform {

namespace net_connection_status {
inline constexpr std::uint32_t disconnected = 0;  // NCS_DISCONNECTED
inline constexpr std::uint32_t connected = 2;     // NCS_CONNECTED
}  // namespace net_connection_status

// INetworkConnection.
struct NetworkConnectionInfo {
  std::expected<Guid, ComError> adapter_id;
  std::expected<std::uint32_t, ComError> connectivity;  // NLM_CONNECTIVITY bits

  friend bool operator==(const NetworkConnectionInfo&, const NetworkConnectionInfo&) = default;
};

// INetwork.
struct NetworkInfo {
  std::expected<Guid, ComError> id;
  std::expected<std::string, ComError> name;
  std::expected<std::uint32_t, ComError> connectivity;
  std::expected<std::vector<NetworkConnectionInfo>, ComError> connections;

  friend bool operator==(const NetworkInfo&, const NetworkInfo&) = default;
};

// The NETCON_PROPERTIES that the network code reads.
struct NetConnectionProperties {
  Guid guid;
  std::uint32_t status = 0;  // NETCON_STATUS
  std::string name{};        // pszwName, the connection name; empty for none

  friend bool operator==(const NetConnectionProperties&, const NetConnectionProperties&) = default;
};

// INetConnection::GetProperties: the block, none for a null block, or the failure.
using NetConnectionEntry = std::expected<std::optional<NetConnectionProperties>, ComError>;

// Which call of a listing failed.
enum class NetworkListCall { create_instance, enumerate };

struct NetworkListError {
  NetworkListCall call;
  ComError error;

  friend bool operator==(const NetworkListError&, const NetworkListError&) = default;
};

class NetworkConnections {
 public:
  virtual ~NetworkConnections() = default;

  // CoCreateInstance of the NetworkListManager, GetNetworks(NLM_ENUM_NETWORK_ALL).
  virtual std::expected<std::vector<NetworkInfo>, NetworkListError> networks() const = 0;
  // CoCreateInstance of the connection manager, EnumConnections(NCME_DEFAULT).
  virtual std::expected<std::vector<NetConnectionEntry>, NetworkListError> connections() const = 0;

  // The calls on one connection of the listing, the one whose properties
  // carry `connection`: CoSetProxyBlanket on its INetConnection (call-level
  // authentication, impersonation), then INetConnection::Rename, Disconnect
  // or Connect. A connection that is gone fails with the HRESULT of
  // ERROR_NOT_FOUND.
  virtual std::expected<void, ComError> set_proxy_blanket(const Guid& connection) = 0;
  virtual std::expected<void, ComError> rename(const Guid& connection, std::string_view new_name) = 0;
  virtual std::expected<void, ComError> disconnect(const Guid& connection) = 0;
  virtual std::expected<void, ComError> connect(const Guid& connection) = 0;
};

}  // namespace tarvelix::platform

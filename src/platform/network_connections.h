#pragma once
// The read half of the Network List Manager and of the network-connections
// objects: the machine's networks with the connections that link each to an
// adapter, and the connections with their status. Each call stands for one
// creation of the COM object and one enumeration; the per-element results
// keep the HRESULT of a call that fails for that element alone.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/guid.h"

namespace tarvelix::platform {

// A failed COM call: its HRESULT and the description it left in the
// thread's error information, if any.
struct ComError {
  std::int32_t hresult = 0;
  std::optional<std::string> description;

  friend bool operator==(const ComError&, const ComError&) = default;
};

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

// The NETCON_PROPERTIES that the status query reads.
struct NetConnectionProperties {
  Guid guid;
  std::uint32_t status = 0;  // NETCON_STATUS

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
};

}  // namespace tarvelix::platform

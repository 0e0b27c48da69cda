#pragma once
// Argument records of the network configuration commands.

#include <optional>
#include <string>

#include "core/decode.h"

namespace tarvelix::network {

struct NetworkAdapterIpv4Apply {
  std::string netConnectionId;
  std::string mode;
  std::optional<std::string> ipAddress;
  std::optional<std::string> subnetMask;
  std::optional<std::string> defaultGateway;
};

core::decode::Result<NetworkAdapterIpv4Apply> decode_network_adapter_ipv4_apply(const core::Json& value);

}  // namespace tarvelix::network

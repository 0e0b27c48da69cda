#pragma once
// The IPv4 settings of every adapter: its names and GUID, its physical
// address, its status word, and whether DHCP is on with the static address,
// mask and gateway stored in its TCP/IP interface key. The addresses an
// adapter actually uses (leases, addresses set elsewhere) are not consulted:
// an adapter with DHCP on shows null addresses.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "telemetry/telemetry.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::network {

// Fields in the order of the JSON keys.
struct NetworkAdapterIpv4Info {
  std::string name;
  std::string pnpdeviceId{};  // always empty here
  std::string serviceName{};  // always empty here
  std::string netConnectionId;
  std::uint16_t operStatus = 0;
  std::optional<std::string> controlPanelStatus{};
  std::string controlPanelStatusKey;
  std::string guid;
  std::optional<std::string> macAddress{};
  std::optional<bool> dhcpEnabled{};
  std::optional<std::string> ipAddress{};
  std::optional<std::string> subnetMask{};
  std::optional<std::string> defaultGateway{};

  friend bool operator==(const NetworkAdapterIpv4Info&, const NetworkAdapterIpv4Info&) = default;
};

void to_json(core::Json& json, const NetworkAdapterIpv4Info& info);

// Blocking: the adapter list, then the connection statuses and the network
// profiles (each bounded), then each adapter's interface key. Fails only
// with the adapter list's error text.
std::expected<std::vector<NetworkAdapterIpv4Info>, std::string> query_adapter_ipv4_settings(
    const platform::Platform& platform, telemetry::Telemetry& telemetry);

}  // namespace tarvelix::network

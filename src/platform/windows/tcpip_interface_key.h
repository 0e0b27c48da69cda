#pragma once
// Where Windows keeps an adapter's TCP/IP parameters: one key per adapter
// under HKEY_LOCAL_MACHINE, named by the adapter's GUID in braces. The
// values the network settings read and write there:
//   EnableDHCP            REG_DWORD     1 DHCP on, 0 static
//   IPAddress, SubnetMask REG_MULTI_SZ  the static addresses and their masks
//   DefaultGateway        REG_MULTI_SZ  the gateways
//   DefaultGatewayMetric  REG_MULTI_SZ  their metrics, in decimal

#include <string>
#include <string_view>

#include "platform/registry.h"

namespace tarvelix::platform {

inline constexpr std::string_view tcpip_interfaces_path =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

// "SYSTEM\...\Interfaces\" followed by the braced GUID.
inline std::string tcpip_interface_path(std::string_view braced_guid) {
  return std::string(tcpip_interfaces_path) + "\\" + std::string(braced_guid);
}

inline RegistryKey tcpip_interface_key(std::string_view braced_guid) {
  return {RegistryHive::local_machine, tcpip_interface_path(braced_guid)};
}

}  // namespace tarvelix::platform

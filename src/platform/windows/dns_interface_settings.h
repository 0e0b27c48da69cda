#pragma once
// The IP Helper function SetInterfaceDnsSettings, which a host resolves at
// run time from the IP Helper library: the interface's GUID and a settings
// block laid out as Windows lays out DNS_INTERFACE_SETTINGS (version 1).

#include <cstdint>
#include <string_view>

#include "platform/windows/guid.h"

namespace tarvelix::platform {

struct DnsInterfaceSettings {
  std::uint32_t version = 0;
  std::uint64_t flags = 0;
  char16_t* domain = nullptr;
  char16_t* name_server = nullptr;
  char16_t* search_list = nullptr;
  std::uint32_t registration_enabled = 0;
  std::uint32_t register_adapter_name = 0;
  std::uint32_t enable_llmnr = 0;
  std::uint32_t query_adapter_name = 0;
  char16_t* profile_name_server = nullptr;
};

inline constexpr std::uint32_t dns_interface_settings_version1 = 1;
inline constexpr std::uint64_t dns_setting_nameserver = 0x2;

// Answers a Win32 code, 0 for success.
using SetInterfaceDnsSettingsFunction = std::uint32_t (*)(Guid interface_guid, const DnsInterfaceSettings* settings);

inline constexpr std::string_view set_interface_dns_settings_export = "SetInterfaceDnsSettings";

}  // namespace tarvelix::platform

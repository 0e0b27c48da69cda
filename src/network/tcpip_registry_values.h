#pragma once
// Reading the values of an adapter's TCP/IP interface key
// (platform/tcpip_interface_key.h) the way the IPv4 settings show them.

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace tarvelix::network {

// EnableDHCP: a REG_DWORD of exactly 4 bytes (little-endian) or a
// REG_DWORD_BIG_ENDIAN of exactly 4 bytes, non-zero meaning on; nullopt for
// a missing value, another type or another size.
std::optional<bool> read_enable_dhcp(const platform::Registry& registry, const platform::RegistryKey& key);

// The first address of a value: of a REG_MULTI_SZ the first entry, of a
// REG_SZ or REG_EXPAND_SZ (not expanded) the first line ("\n", one trailing
// "\r" dropped), that is neither empty nor "0.0.0.0" once trimmed of white
// space; the trimmed text. A REG_MULTI_SZ without such an entry gives
// nothing, as do other types and a missing value.
std::optional<std::string> first_registry_address(const platform::Registry& registry, const platform::RegistryKey& key,
                                                  std::string_view value_name);

}  // namespace tarvelix::network

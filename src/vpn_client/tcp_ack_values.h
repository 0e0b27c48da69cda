#pragma once
// The per-interface TCP values the TCP-ACK commands check and write, under
// the adapter's TCP/IP interface key: delayed acknowledgements off
// (TcpAckFrequency 1, TcpDelAckTicks 0) and the Nagle algorithm off
// (TCPNoDelay 1), in the order they are compared and written.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "platform/registry.h"
#include "softether/command_error.h"

namespace tarvelix::vpn_client {

struct WantedTcpValue {
  std::string_view name;
  std::uint32_t value;
};

inline constexpr std::array<WantedTcpValue, 3> kWantedTcpValues{{
    {"TcpAckFrequency", 1},
    {"TCPNoDelay", 1},
    {"TcpDelAckTicks", 0},
}};

// A value that reads as a number: REG_DWORD (little-endian) or
// REG_DWORD_BIG_ENDIAN of exactly 4 bytes. Missing, unreadable, of another
// type or another size: nullopt.
std::optional<std::uint32_t> read_tcp_dword(const platform::Registry& registry, const platform::RegistryKey& key,
                                            std::string_view name);

// Writes `wanted` as REG_DWORD unless the value already reads as it; true
// when it wrote. Error source "registry", "failed to set <name>=<wanted>:
// <OS error text>".
std::expected<bool, softether::CommandError> set_dword_if_changed(platform::Registry& registry,
                                                                  const platform::RegistryKey& key,
                                                                  std::string_view name, std::uint32_t wanted);

}  // namespace tarvelix::vpn_client

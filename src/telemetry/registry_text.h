#pragma once
// Reading registry values the way the telemetry layer needs them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace tarvelix::telemetry {

// A REG_SZ or REG_EXPAND_SZ value as UTF-8, without its terminating NULs.
// Error text when the value is missing or is not text.
std::expected<std::string, std::string> read_registry_text(const platform::Registry& registry,
                                                           const platform::RegistryKey& key, std::string_view name);

// A REG_DWORD (or big-endian REG_DWORD) of exactly 4 bytes.
std::optional<std::uint32_t> read_registry_dword(const platform::Registry& registry, const platform::RegistryKey& key,
                                                 std::string_view name);

}  // namespace tarvelix::telemetry

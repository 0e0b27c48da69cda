/*
 * Reads single registry values as text or as a 32-bit number, checking the stored type before the
 * data is interpreted. Text failures carry a message, while the number reader answers nullopt for
 * every failure.
 */
#include "telemetry/registry_text.h"

namespace tarvelix::telemetry {
namespace {

std::string error_text(platform::WindowsError error) { return "registry error " + std::to_string(error.code); }

}  // namespace

std::expected<std::string, std::string> read_registry_text(const platform::Registry& registry,
                                                           const platform::RegistryKey& key, std::string_view name) {
  auto value = registry.read_value(key, name);
  if (!value) return std::unexpected(error_text(value.error()));
  if (value->type != platform::RegistryType::sz && value->type != platform::RegistryType::expand_sz)
    return std::unexpected("registry value " + std::string(name) + " is not text");
  return platform::registry_data_text(value->data);
}

std::optional<std::uint32_t> read_registry_dword(const platform::Registry& registry, const platform::RegistryKey& key,
                                                 std::string_view name) {
  auto value = registry.read_value(key, name);
  // The size check comes first because the code below indexes four bytes without further tests.
  if (!value || value->data.size() != 4) return std::nullopt;
  const auto& d = value->data;
  // Bytes 78 56 34 12 give 0x12345678 here; the big-endian type needs 12 34 56 78 for the same
  // number.
  if (value->type == platform::RegistryType::dword)
    return std::uint32_t{d[0]} | std::uint32_t{d[1]} << 8 | std::uint32_t{d[2]} << 16 | std::uint32_t{d[3]} << 24;
  if (value->type == platform::RegistryType::dword_big_endian)
    return std::uint32_t{d[3]} | std::uint32_t{d[2]} << 8 | std::uint32_t{d[1]} << 16 | std::uint32_t{d[0]} << 24;
  return std::nullopt;
}

}  // namespace tarvelix::telemetry

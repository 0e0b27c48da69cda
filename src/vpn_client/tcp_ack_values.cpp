/*
 * Reads and writes 32-bit registry numbers so that a write happens only where the number differs.
 * The setter asks the reader first and compares numbers, not stored bytes; its result tells the
 * caller whether anything was written.
 */
#include "vpn_client/tcp_ack_values.h"

#include <string>

#include "platform/windows/windows_error_text.h"

namespace tarvelix::vpn_client {

std::optional<std::uint32_t> read_tcp_dword(const platform::Registry& registry, const platform::RegistryKey& key,
                                            std::string_view name) {
  const auto value = registry.read_value(key, name);
  // The size test guards the indexed reads of four bytes below.
  if (!value || value->data.size() != 4) return std::nullopt;
  const auto& bytes = value->data;
  // Lowest byte first: 01 00 00 00 gives 1, and 00 01 00 00 gives 256.
  if (value->type == platform::RegistryType::dword) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
  }
  // Highest byte first: 00 00 00 01 gives 1.
  if (value->type == platform::RegistryType::dword_big_endian) {
    return std::uint32_t{bytes[3]} | std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[0]} << 24;
  }
  return std::nullopt;
}

// A missing or unreadable value is nullopt, which equals no number, so a write is tried even when
// 0 is wanted. A value of another type is replaced by a REG_DWORD in the same way.
std::expected<bool, softether::CommandError> set_dword_if_changed(platform::Registry& registry,
                                                                  const platform::RegistryKey& key,
                                                                  std::string_view name, std::uint32_t wanted) {
  // An equal big-endian value is left alone, so it keeps its type.
  if (read_tcp_dword(registry, key, name) == wanted) return false;
  if (auto written = registry.write_value(key, name, platform::RegistryValue::dword(wanted)); !written) {
    return std::unexpected(softether::command_error_from_string(-1, "registry",
                                                                "failed to set " + std::string(name) + "=" +
                                                                    std::to_string(wanted) + ": " +
                                                                    platform::os_error_text(written.error().code)));
  }
  return true;
}

}  // namespace tarvelix::vpn_client

/*
 * Turns raw registry data of an interface key into settings: the DHCP switch and the first usable
 * address of a value. Address lists and multi-line texts are cut by the same splitter and go
 * through the same filter; they differ in the separator and in the carriage-return clean-up.
 */
#include "network/tcpip_registry_values.h"

#include <cstdint>
#include <vector>

#include "core/unicode_space.h"

namespace tarvelix::network {
namespace {

using platform::RegistryType;

// A text's data without its trailing NULs, split at `separator`.
std::vector<std::string> split(const platform::RegistryData& data, char separator) {
  const auto text = platform::registry_data_text(data);
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    // Without a further separator end is npos, and substr clips the oversized length to what
    // remains. There is at least one part, and neighbouring separators give empty ones: "a\n\nb"
    // becomes "a", "" and "b".
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::optional<std::string> first_address(const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    const auto trimmed = core::trim_unicode(entry);
    if (!trimmed.empty() && trimmed != "0.0.0.0") return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace

std::optional<bool> read_enable_dhcp(const platform::Registry& registry, const platform::RegistryKey& key) {
  const auto value = registry.read_value(key, "EnableDHCP");
  // The size check also guards the four byte accesses below.
  if (!value || value->data.size() != 4) return std::nullopt;
  const auto& bytes = value->data;
  std::uint32_t number = 0;
  if (value->type == RegistryType::dword) {
    // The top byte is widened to unsigned before the shift, because as a promoted int a value from
    // 0x80 up would reach the sign bit. The bytes 01 00 00 00 give 1 here; the big-endian branch
    // needs 00 00 00 01 for that.
    number = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  } else if (value->type == RegistryType::dword_big_endian) {
    number = bytes[3] | bytes[2] << 8 | bytes[1] << 16 | static_cast<std::uint32_t>(bytes[0]) << 24;
  } else {
    return std::nullopt;
  }
  return number != 0;
}

std::optional<std::string> first_registry_address(const platform::Registry& registry, const platform::RegistryKey& key,
                                                  std::string_view value_name) {
  if (const auto list = registry.read_value(key, value_name); list && list->type == RegistryType::multi_sz) {
    return first_address(split(list->data, '\0'));
  }
  const auto text = registry.read_value(key, value_name);
  if (!text || (text->type != RegistryType::sz && text->type != RegistryType::expand_sz)) return std::nullopt;
  auto lines = split(text->data, '\n');
  for (auto& line : lines) {
    if (line.ends_with('\r')) line.pop_back();
  }
  return first_address(lines);
}

}  // namespace tarvelix::network

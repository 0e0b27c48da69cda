#include "telemetry/registry_text.h"

#include "platform/utf16.h"

namespace tarvelix::telemetry {
namespace {

std::string error_text(platform::WindowsError error) { return "registry error " + std::to_string(error.code); }

// Unpaired surrogates become U+FFFD, as a lossy UTF-16 decoder does.
std::string decode_utf16le(const platform::RegistryData& data) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || low) {
      units[i] = u'\uFFFD';
    }
  }
  return platform::utf16_to_utf8(units).value_or(std::string());
}

}  // namespace

std::expected<std::string, std::string> read_registry_text(const platform::Registry& registry,
                                                           const platform::RegistryKey& key,
                                                           std::string_view name) {
  auto value = registry.read_value(key, name);
  if (!value) return std::unexpected(error_text(value.error()));
  if (value->type != platform::RegistryType::sz && value->type != platform::RegistryType::expand_sz)
    return std::unexpected("registry value " + std::string(name) + " is not text");
  return decode_utf16le(value->data);
}

std::optional<std::uint32_t> read_registry_dword(const platform::Registry& registry,
                                                 const platform::RegistryKey& key, std::string_view name) {
  auto value = registry.read_value(key, name);
  if (!value || value->data.size() != 4) return std::nullopt;
  const auto& d = value->data;
  if (value->type == platform::RegistryType::dword)
    return std::uint32_t{d[0]} | std::uint32_t{d[1]} << 8 | std::uint32_t{d[2]} << 16 | std::uint32_t{d[3]} << 24;
  if (value->type == platform::RegistryType::dword_big_endian)
    return std::uint32_t{d[3]} | std::uint32_t{d[2]} << 8 | std::uint32_t{d[1]} << 16 | std::uint32_t{d[0]} << 24;
  return std::nullopt;
}

}  // namespace tarvelix::telemetry

#include "native_system/registry_values.h"

#include <algorithm>
#include <array>
#include <ranges>

#include "native_system/target_name.h"
#include "platform/windows/windows_error_text.h"

namespace tarvelix::native_system {
namespace {

using platform::RegistryKey;
using platform::RegistryType;

constexpr std::array kLookupOrder{platform::RegistryHive::current_user, platform::RegistryHive::local_machine};

RegistryKey key_in(platform::RegistryHive hive, std::string_view path) { return {hive, std::string(path)}; }

std::optional<std::string> value_text(const platform::RegistryValue& value) {
  if (value.type != RegistryType::sz && value.type != RegistryType::expand_sz && value.type != RegistryType::multi_sz) {
    return std::nullopt;
  }
  auto text = platform::registry_data_text(value.data);
  // UTF-8 holds a zero byte only for U+0000, so the strings split there.
  if (value.type == RegistryType::multi_sz) std::ranges::replace(text, '\0', '\n');
  return text;
}

bool is_valid_key_path(std::string_view path) {
  if (path.empty() || has_control_character(path)) return false;
  return std::ranges::none_of(std::views::split(path, '\\'), [](auto part) {
    const std::string_view name(part.begin(), part.end());
    return name.empty() || name == "." || name == "..";
  });
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::expected<platform::RegistryData, std::string> hex_bytes(std::string_view hex) {
  const bool ascii = std::ranges::all_of(hex, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (hex.size() % 2 != 0 || !ascii) return std::unexpected(std::string("invalid registry binary hex value"));
  platform::RegistryData bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    const int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::unexpected(std::string("invalid digit found in string"));
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::expected<EncodedValue, std::string> encode(const RegistryValueArgument& value) {
  return std::visit(
      [](const auto& typed) -> std::expected<EncodedValue, std::string> {
        platform::RegistryValue stored;
        if constexpr (std::is_same_v<std::decay_t<decltype(typed)>, DwordValue>) {
          stored = platform::RegistryValue::dword(typed.value);
        } else {
          auto bytes = hex_bytes(typed.value);
          if (!bytes) return std::unexpected(std::move(bytes.error()));
          stored = platform::RegistryValue::binary(*std::move(bytes));
        }
        if (auto name = validate_target_name(typed.name); !name) return std::unexpected(std::move(name.error()));
        return EncodedValue{typed.name, std::move(stored)};
      },
      value);
}

platform::RegistryHive platform_hive(RegistryHiveArgument hive) {
  return hive == RegistryHiveArgument::local_machine ? platform::RegistryHive::local_machine
                                                     : platform::RegistryHive::current_user;
}

}  // namespace

std::expected<std::string, std::string> read_registry_string(const platform::Registry& registry, std::string_view path,
                                                             std::string_view value_name) {
  for (const auto hive : kLookupOrder) {
    const auto key = key_in(hive, path);
    if (!registry.open_key(key, platform::RegistryAccess::read)) continue;
    const auto value = registry.read_value(key, value_name);
    if (!value) continue;
    if (auto text = value_text(*value)) return *std::move(text);
  }
  return std::unexpected("Failed to read value `" + std::string(value_name) + "` from path `" + std::string(path) +
                         "`");
}

std::expected<bool, std::string> delete_registry_value_in_hives(platform::Registry& registry, std::string_view path,
                                                                std::string_view value_name) {
  for (const auto hive : kLookupOrder) {
    const auto key = key_in(hive, path);
    if (!registry.open_key(key, platform::RegistryAccess::write)) continue;
    // This hive decides, even when only the other one holds the value.
    if (auto deleted = registry.delete_value(key, value_name); !deleted) {
      return std::unexpected("Failed to delete value: " + platform::os_error_text(deleted.error()));
    }
    return true;
  }
  return false;
}

std::expected<std::vector<EncodedValue>, std::string> encode_registry_values(
    const std::vector<RegistryValueArgument>& values) {
  std::vector<EncodedValue> encoded;
  encoded.reserve(values.size());
  for (const auto& value : values) {
    auto one = encode(value);
    if (!one) return std::unexpected(std::move(one.error()));
    encoded.push_back(*std::move(one));
  }
  return encoded;
}

std::expected<void, std::string> write_registry_values(platform::Registry& registry, RegistryHiveArgument hive,
                                                       std::string_view path,
                                                       const std::vector<RegistryValueArgument>& values) {
  if (!is_valid_key_path(path)) return std::unexpected(std::string("invalid registry path"));
  const auto encoded = encode_registry_values(values);
  if (!encoded) return std::unexpected(encoded.error());
  const auto key = key_in(platform_hive(hive), path);
  if (auto opened = registry.create_key(key); !opened) {
    return std::unexpected("open registry key failed: " + platform::os_error_text(opened.error()));
  }
  for (const auto& value : *encoded) {
    if (auto set = registry.write_value(key, value.name, value.value); !set) {
      return std::unexpected("set registry value " + value.name + " failed: " + platform::os_error_text(set.error()));
    }
  }
  return {};
}

}  // namespace tarvelix::native_system

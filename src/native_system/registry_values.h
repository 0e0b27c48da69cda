#pragma once
// Single registry values for the page: reading a text and deleting a value
// look in HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE; writing puts DWORD and
// binary values under one key of the hive the page names. Every failure is
// an error text.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "native_system/arguments.h"
#include "platform/registry.h"

namespace tarvelix::native_system {

// The text of the first hive whose key holds `value_name` as REG_SZ,
// REG_EXPAND_SZ (unexpanded) or REG_MULTI_SZ (strings joined by "\n"); other
// types count as missing. Path and name are used as given.
std::expected<std::string, std::string> read_registry_string(const platform::Registry& registry, std::string_view path,
                                                             std::string_view value_name);

// The first hive whose key opens for setting values decides: true when the
// value is deleted there, its failure otherwise; false when neither opens.
std::expected<bool, std::string> delete_registry_value_in_hives(platform::Registry& registry, std::string_view path,
                                                                std::string_view value_name);

struct EncodedValue {
  std::string name;
  platform::RegistryValue value;

  friend bool operator==(const EncodedValue&, const EncodedValue&) = default;
};

// The values as Windows stores them, in input order; the first failure.
std::expected<std::vector<EncodedValue>, std::string> encode_registry_values(
    const std::vector<RegistryValueArgument>& values);

// Checks the path and encodes every value before the key is created or
// opened, then sets the values in order; values set before a failure stay.
std::expected<void, std::string> write_registry_values(platform::Registry& registry, RegistryHiveArgument hive,
                                                       std::string_view path,
                                                       const std::vector<RegistryValueArgument>& values);

}  // namespace tarvelix::native_system

#pragma once
// The Windows registry: keys under a hive, each with subkeys and named values.
// Key paths are subkey names joined by "\\" ("" is the hive's root key); key
// and value names compare case-insensitively and keep the case they were
// created with. The empty value name is the key's default value. Every call
// opens what it needs and keeps nothing open.

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/registry_value.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

enum class RegistryHive { local_machine, current_user };
inline constexpr std::array registry_hives{RegistryHive::local_machine, RegistryHive::current_user};

// Which side of the 32/64-bit split a key is seen from. The host is a 64-bit
// program, so the default view is the 64-bit one.
enum class RegistryView { default_view, bits_64, bits_32 };

struct RegistryKey {
  RegistryHive hive = RegistryHive::local_machine;
  std::string path;
  RegistryView view = RegistryView::default_view;
};

enum class RegistryAccess { read, write };

struct RegistryValueEntry {
  std::string name;
  RegistryValue value;

  friend bool operator==(const RegistryValueEntry&, const RegistryValueEntry&) = default;
};

// Errors are Windows' codes: file_not_found for a missing key or value,
// access_denied for a key that refuses the access, bad_pathname for a path
// with an empty subkey name, invalid_parameter for a name that is not UTF-8.
class Registry {
 public:
  virtual ~Registry() = default;

  // Succeeds when the key exists and grants `access`.
  virtual std::expected<void, WindowsError> open_key(const RegistryKey& key, RegistryAccess access) const = 0;
  // Opens the key for writing, creating it and any missing parents.
  virtual std::expected<void, WindowsError> create_key(const RegistryKey& key) = 0;
  // Deletes the key with all its subkeys and values; the root cannot go.
  virtual std::expected<void, WindowsError> delete_key_tree(const RegistryKey& key) = 0;

  // Subkey names in Windows' order (by upper-cased name).
  virtual std::expected<std::vector<std::string>, WindowsError> list_subkeys(const RegistryKey& key) const = 0;
  // Values in the order they were first written.
  virtual std::expected<std::vector<RegistryValueEntry>, WindowsError> list_values(const RegistryKey& key) const = 0;

  virtual std::expected<RegistryValue, WindowsError> read_value(const RegistryKey& key,
                                                                std::string_view name) const = 0;
  // The key must exist; an existing value of the same name is replaced.
  virtual std::expected<void, WindowsError> write_value(const RegistryKey& key, std::string_view name,
                                                        const RegistryValue& value) = 0;
  virtual std::expected<void, WindowsError> delete_value(const RegistryKey& key, std::string_view name) = 0;
};

// "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER".
std::string_view registry_hive_name(RegistryHive hive);

}  // namespace tarvelix::platform

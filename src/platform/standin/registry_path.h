#pragma once
// How the stand-in registry reads a key path: the subkey names, compared by
// their upper-cased form, with the 32-bit view redirected like Windows does.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace tarvelix::platform::standin {

struct KeyPath {
  RegistryHive hive;
  std::vector<std::string> names;  // as the caller wrote them
};

// Windows' name comparison (platform/windows_path.h): ASCII letters fold,
// other characters compare as they are.
std::string fold_name(std::string_view name);
bool same_name(std::string_view a, std::string_view b);

// Splits the path at "\\" and applies the view: in the 32-bit view
// HKEY_LOCAL_MACHINE\SOFTWARE is HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node.
// An empty subkey name gives bad_pathname, a name that is not UTF-8
// invalid_parameter.
std::expected<KeyPath, WindowsError> resolve_key(const RegistryKey& key);

}  // namespace tarvelix::platform::standin

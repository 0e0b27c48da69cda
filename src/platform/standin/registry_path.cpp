#include "platform/standin/registry_path.h"
#include "core/utf8.h"

#include <algorithm>

#include "platform/windows/utf16.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::platform::standin {
namespace {

constexpr std::string_view wow64_node = "WOW6432Node";

}  // namespace

std::string fold_name(std::string_view name) { return fold_windows_name(name); }

bool same_name(std::string_view a, std::string_view b) { return same_windows_name(a, b); }

std::expected<KeyPath, WindowsError> resolve_key(const RegistryKey& key) {
  if (!core::is_valid_utf8(key.path)) return std::unexpected(windows_errors::invalid_parameter);
  KeyPath resolved{key.hive, {}};
  if (!key.path.empty()) {
    std::string_view rest = key.path;
    while (true) {
      const auto separator = rest.find('\\');
      const std::string_view name = rest.substr(0, separator);
      if (name.empty()) return std::unexpected(windows_errors::bad_pathname);
      resolved.names.emplace_back(name);
      if (separator == std::string_view::npos) break;
      rest.remove_prefix(separator + 1);
    }
  }
  auto& names = resolved.names;
  const bool redirected = key.view == RegistryView::bits_32 && key.hive == RegistryHive::local_machine &&
                          !names.empty() && same_name(names[0], "SOFTWARE") &&
                          !(names.size() > 1 && same_name(names[1], wow64_node));
  if (redirected) names.insert(names.begin() + 1, std::string(wow64_node));
  return resolved;
}

}  // namespace tarvelix::platform::standin

/*
 * Accepts a path only if it passes three independent tests: absolute form, no NUL, and no
 * component that is exactly "..".
 */
#include "native_system/absolute_path.h"

#include <algorithm>

#include "platform/windows/windows_path.h"

namespace tarvelix::native_system {
namespace {

// Compares whole components, so "C:\a..b" passes and "C:\a\..\b" does not. A trailing separator
// leaves start equal to the size, which yields one last empty component before the loop ends.
bool has_parent_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find_first_of("\\/", start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool is_plain_absolute_path(std::string_view path) {
  return platform::is_absolute_windows_path(path) && !path.contains('\0') && !has_parent_component(path);
}

}  // namespace tarvelix::native_system

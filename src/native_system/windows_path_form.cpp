#include "native_system/windows_path_form.h"

#include <algorithm>

#include "core/unicode_case.h"

namespace tarvelix::native_system {

std::string normalize_windows_path(std::string_view path) {
  path.remove_prefix(std::min(path.find_first_not_of('!'), path.size()));
  std::string separated(path);
  std::ranges::replace(separated, '/', '\\');
  std::string lowered = core::to_unicode_lower(separated);
  std::string_view form = lowered;
  if (form.starts_with("\\??\\") || form.starts_with("\\\\?\\")) form.remove_prefix(4);
  while (form.ends_with('\\')) form.remove_suffix(1);
  return std::string(form);
}

}  // namespace tarvelix::native_system

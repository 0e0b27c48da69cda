/*
 * Normalises a service's image path, then puts the Windows directory in front of the two prefixes
 * it knows.
 */
#include "native_system/driver_image_path.h"

#include "native_system/windows_path_form.h"

namespace tarvelix::native_system {

std::string resolve_driver_image_path(std::string_view image_path, std::string_view windows_directory) {
  constexpr std::string_view system_root = "\\systemroot\\";
  constexpr std::string_view system32 = "system32\\";
  std::string path = normalize_windows_path(image_path);
  const std::string prefix = std::string(windows_directory) + "\\";
  // With "c:\windows", "\systemroot\system32\a.sys" becomes "c:\windows\system32\a.sys", which the
  // next test then leaves alone.
  if (path.starts_with(system_root)) path.replace(0, system_root.size(), prefix);
  if (path.starts_with(system32)) path.insert(0, prefix);
  return path;
}

}  // namespace tarvelix::native_system

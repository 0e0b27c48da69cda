#pragma once
// Where a driver service's ImagePath points, in the comparable form of
// windows_path_form.h: the system-root form ("\SystemRoot\System32\...")
// and the form relative to the Windows directory ("System32\...") become
// full paths below the Windows directory; other forms stay as written
// (environment references are not expanded, so they never match).

#include <string>
#include <string_view>

namespace tarvelix::native_system {

// `windows_directory` in the comparable form.
std::string resolve_driver_image_path(std::string_view image_path, std::string_view windows_directory);

}  // namespace tarvelix::native_system

#pragma once
// One comparable form of Windows file paths (pending-rename entries, driver
// image paths): leading "!" marks dropped, "/" as "\", lower-cased by the
// full Unicode rules, one "\??\" or "\\?\" prefix and every trailing "\"
// removed. The result may be empty.

#include <string>
#include <string_view>

namespace tarvelix::native_system {

std::string normalize_windows_path(std::string_view path);

}  // namespace tarvelix::native_system

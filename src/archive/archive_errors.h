#pragma once
// The failure texts of the 7z reader and writer. Each names its kind first:
//   I/O error: <system message> (os error <code>): <path or step>
//   7z error: <the reader's text>

#include <string>
#include <string_view>

#include "platform/windows/windows_error.h"

namespace tarvelix::archive {

std::string io_error(platform::WindowsError error, std::string_view context);
// A path in double quotes, as failure texts carry it.
std::string quoted_path(std::string_view path);
std::string reader_error(std::string_view text);

}  // namespace tarvelix::archive

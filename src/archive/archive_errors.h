#pragma once
// The failure texts of the 7z reader and writer. Each names its kind first:
//   I/O error: <system message> (os error <code>): <path or step>
//   7z error: <the reader's text>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/windows/windows_error.h"

namespace tarvelix::archive {

std::string io_error(platform::WindowsError error, std::string_view context);
// A path in double quotes, as failure texts carry it.
std::string quoted_path(std::string_view path);
std::string reader_error(std::string_view text);
// "1 byte", "2 bytes": `count` of what `plural` names, a plural in -s.
std::string counted(std::uint64_t count, std::string_view plural);

}  // namespace tarvelix::archive

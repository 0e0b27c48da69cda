#pragma once
// The rule for the paths the page names in installation and clean-up
// requests: absolute (a drive letter, ":" and a separator; \\server\share;
// a \\.\ device or \\?\ verbatim prefix), no NUL character, and no ".."
// component, so that what the page wrote is what gets looked at.

#include <string_view>

namespace tarvelix::native_system {

bool is_plain_absolute_path(std::string_view path);

}  // namespace tarvelix::native_system

#pragma once
// The check of single names that the page gives (registry value names,
// service and driver names): "invalid target name: <name>" unless the name
// is not empty, has no surrounding Unicode white space, does not end in
// ".", and holds no control character (U+0000..U+001F, U+007F..U+009F) and
// none of \ / : * ? " < > |.

#include <expected>
#include <string>
#include <string_view>

namespace tarvelix::native_system {

std::expected<void, std::string> validate_target_name(std::string_view name);

// Whether `text` holds a control character (U+0000..U+001F, U+007F..U+009F).
bool has_control_character(std::string_view text);

}  // namespace tarvelix::native_system

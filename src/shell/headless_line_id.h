#pragma once
// The "id" of a headless input line that could not be read whole, so that
// its error answer can still name the call it refuses.

#include <optional>
#include <string_view>

#include "core/json.h"

namespace tarvelix::shell {

// Found when the line is a JSON object in form (its strings closed; its
// brackets, commas, colons, numbers and literals where and as JSON has
// them) and its last "id" member reads on its own, no deeper than a line
// may nest. What the other members hold does not count: nesting too deep,
// invalid UTF-8, an escaped lone surrogate, an unknown escape, a number
// beyond a double. Nothing for a line cut short or otherwise not an
// object in form, or when the fault is in the id itself.
std::optional<core::Json> id_of_unreadable_line(std::string_view line);

}  // namespace tarvelix::shell

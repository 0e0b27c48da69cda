#pragma once
// Pieces of JSON text laid out exactly as the machine file's writer lays out
// a whole document (two spaces a level, a member's value after ": "), so that
// a section can be written from the text of its parts kept since the last
// change instead of from the whole model.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tarvelix::platform::standin {

// `value` as it stands `depth` levels in: its lines after the first are
// indented by that much. Bad UTF-8 is replaced, so the writing cannot throw.
std::string json_text(const core::Json& value, int depth);

// "\"key\": " and the member's value text.
std::string member_text(std::string_view key, std::string_view value_text);

// An object of the given member texts, in order, standing `depth` levels in.
std::string object_text(const std::vector<std::string_view>& members, int depth);

}  // namespace tarvelix::platform::standin

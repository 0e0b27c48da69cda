#pragma once
// The JSON value type that crosses the shell, the dispatcher and the commands.
// It keeps members in the order they were written or read, so an answer with a
// fixed key order stays fixed on the wire.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvelix::core {

using Json = nlohmann::ordered_json;

// Compact JSON text of `value`. Invalid UTF-8 inside strings is replaced
// (U+FFFD) instead of throwing, so writing never fails.
std::string to_json_text(const Json& value);

// Parses one JSON text; nullopt when it is not valid JSON.
std::optional<Json> parse_json(std::string_view text);

}  // namespace tarvelix::core

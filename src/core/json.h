#pragma once
// The JSON value type that crosses the shell, the dispatcher and the commands.
// It keeps members in the order they were written or read, so an answer with a
// fixed key order stays fixed on the wire.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvelix::core {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects read from outside the host.
// Copying, comparing and writing a value recurse once per level, so deeper
// text is refused before any value is built.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonReadError {
  enum class Kind { syntax, too_deep };
  Kind kind;
  // The parser's own text for a syntax error, else "nested deeper than 128 levels".
  std::string message;
};

// Compact JSON text of `value`. Invalid UTF-8 inside strings is replaced
// (U+FFFD) instead of throwing, so writing never fails.
std::string to_json_text(const Json& value);

// The reader of every JSON text that comes from outside: one value,
// optionally surrounded by white space, at most kMaxJsonDepth deep.
// Instantiated for Json and nlohmann::json (the store's records).
template <class BasicJson>
std::expected<BasicJson, JsonReadError> read_json_as(std::string_view text);

extern template std::expected<Json, JsonReadError> read_json_as<Json>(std::string_view);
extern template std::expected<nlohmann::json, JsonReadError> read_json_as<nlohmann::json>(std::string_view);

inline std::expected<Json, JsonReadError> read_json(std::string_view text) { return read_json_as<Json>(text); }

// read_json for callers that only tell read from unread; nullopt on any error.
std::optional<Json> parse_json(std::string_view text);

}  // namespace tarvelix::core

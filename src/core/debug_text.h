#pragma once
// The debug form of an operation's error value, as the completion record's
// `error` member holds it: a text in double quotes with escapes.

#include <string>
#include <string_view>

namespace tarvelix::core {

// "\"" + escaped text + "\"": \" \\ \t \r \n \0, other characters that do
// not print as \u{hex}; printable characters of every script stay.
std::string debug_quoted(std::string_view text);

}  // namespace tarvelix::core

#pragma once
// UTF-8 decoding for texts that may hold invalid sequences.

#include <optional>
#include <string>
#include <string_view>

namespace tarvelix::telemetry {

// The code point of the sequence at `at`, advancing past it; nullopt (and no
// advance) for an invalid sequence.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& at);

void append_utf8(std::string& out, char32_t code_point);

// `text` with every invalid byte replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace tarvelix::telemetry

#pragma once
// UTF-8 decoding and encoding shared by every reader of outside text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelix::core {

// Decodes the code point at `pos` and advances past it; nullopt (advancing by
// one byte) for an invalid, truncated, overlong or surrogate sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// Well-formed UTF-8: no overlong forms, no surrogates, at most U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Nothing for well-formed UTF-8; otherwise where the first bad sequence
// starts, in the decoder's standard words: "invalid utf-8 sequence of N bytes
// from index I" (N bad bytes) or "incomplete utf-8 byte sequence from index I"
// (the text ends inside the sequence).
std::optional<std::string> utf8_error_text(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

// `text` with every invalid byte replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace tarvelix::core

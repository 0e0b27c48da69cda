#pragma once
// Text rules shared by the PACK codec, the endpoint parser and the config
// checks: UTF-8 validation with the decoder's standard error text, Unicode
// white space, code-point iteration and ASCII case folding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvelix::softether {

// Nothing when `bytes` is valid UTF-8; otherwise "invalid utf-8 sequence of N
// bytes from index I" or "incomplete utf-8 byte sequence from index I".
std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes);

// Code points of valid UTF-8 text, in order. Stops at the end of `text`.
class CodePoints {
 public:
  explicit CodePoints(std::string_view text) : text_(text) {}
  // The next code point and its byte length; nullopt at the end.
  std::optional<std::pair<char32_t, std::size_t>> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// A control character: below U+0020 or U+007F..U+009F.
bool is_control(char32_t c);
bool contains_control(std::string_view text);

// Same length and equal after A-Z become a-z; other bytes compared as they are.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);

}  // namespace tarvelix::softether

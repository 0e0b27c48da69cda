#pragma once
// ASCII character classes and case folding. Names, schemes, digests and
// header names are ASCII by definition; the <cctype> functions would follow
// the process's locale (which GTK sets from the environment) and give other
// answers for bytes of 0x80 and above.

#include <string>
#include <string_view>

namespace tarvelix::core {

constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_alpha(char c) { return is_ascii_upper(c) || is_ascii_lower(c); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// The white space of the "C" locale: space, \t, \n, \v, \f and \r.
constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A-Z and a-z change case; every other byte stays as it is.
constexpr char ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return is_ascii_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
std::string to_ascii_lower(std::string_view text);
std::string to_ascii_upper(std::string_view text);

// Same length and equal once A-Z and a-z are folded; other bytes must match.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);
bool starts_with_ascii_ignoring_case(std::string_view text, std::string_view prefix);

}  // namespace tarvelix::core

#pragma once
// The part of URL parsing that launch arguments need: absolute URLs of
// non-special schemes ("tarvelix-...://open?orderId=..."), with the
// components a deep link is checked on. Follows the URL Standard for such
// URLs: the scheme is lower-cased, the host is kept as written.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelix::app {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> host;  // present when the URL has an authority
  std::optional<std::string> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;  // present (maybe empty) after "#"
};

// nullopt when `text` is not an absolute URL.
std::optional<ParsedUrl> parse_absolute_url(std::string_view text);

// application/x-www-form-urlencoded pairs: "+" is a space, percent escapes
// decoded, empty pieces skipped.
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query);

}  // namespace tarvelix::app

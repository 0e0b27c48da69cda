#include "web_runtime/request_path.h"

#include "core/ascii.h"
#include "core/percent_decode.h"
#include "core/utf8.h"

namespace tarvelix::web_runtime {
namespace {

std::string_view url_path(std::string_view url) {
  if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    url.remove_prefix(scheme_end + 3);
    const auto path_start = url.find_first_of("/?#");
    url.remove_prefix(path_start == std::string_view::npos ? url.size() : path_start);
  }
  return url.substr(0, url.find_first_of("?#"));
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_drive_prefix(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && core::is_ascii_alpha(path[0]);
}

}  // namespace

bool RequestPath::has_extension() const {
  const std::string& last = components.back();
  const auto dot = last.rfind('.');
  return dot != std::string::npos && dot > 0;
}

std::expected<RequestPath, std::string> parse_request_path(std::string_view url) {
  std::string_view path = url_path(url);
  while (path.starts_with('/')) path.remove_prefix(1);
  const std::string decoded = core::percent_decode(path);
  if (!core::is_valid_utf8(decoded)) return std::unexpected(std::string("invalid encoded path"));
  const std::string_view relative = decoded.empty() ? std::string_view("index.html") : std::string_view(decoded);

  const auto invalid = std::unexpected(std::string("invalid path"));
  // A root left after the slashes were removed came from "%2F" or "%5C".
  if (is_separator(relative.front()) || has_drive_prefix(relative)) return invalid;
  RequestPath out;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    const std::string_view component = relative.substr(start, end - start);
    if (component == "..") return invalid;
    if (component == ".") {
      if (start == 0) return invalid;
    } else if (!component.empty()) {
      out.components.emplace_back(component);
    }
    start = end + 1;
  }
  if (out.components.empty()) return invalid;
  return out;
}

}  // namespace tarvelix::web_runtime

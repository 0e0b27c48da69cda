#pragma once
// The file a private-scheme request names, read with Windows path rules.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelix::web_runtime {

struct RequestPath {
  // Plain names, in order; {"index.html"} for the root.
  std::vector<std::string> components;

  bool is_root_start_page() const { return components.size() == 1 && components.front() == "index.html"; }
  // The last component has a "." that is not its first character.
  bool has_extension() const;
};

// The path of `url` without query or fragment, its leading "/" removed and
// percent-decoded. Errors: "invalid encoded path" (not UTF-8 once decoded),
// "invalid path" (a root, a drive or share prefix, a leading "." or a "..").
std::expected<RequestPath, std::string> parse_request_path(std::string_view url);

}  // namespace tarvelix::web_runtime

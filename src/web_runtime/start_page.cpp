#include "web_runtime/start_page.h"

#include "core/json.h"
#include "core/utf8.h"

namespace tarvelix::web_runtime {

std::string runtime_config_script_text(const core::RuntimeConfig& config) {
  const std::string json = core::to_json_text(core::runtime_config_to_json(config));
  std::string escaped;
  escaped.reserve(json.size());
  for (char c : json) {
    if (c == '<') {
      escaped += "\\u003c";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::expected<std::string, std::string> insert_runtime_config(std::string_view page,
                                                              const core::RuntimeConfig& config) {
  if (auto error = core::utf8_error_text(page)) return std::unexpected(std::move(*error));
  const std::string script = runtime_config_script_text(config);
  if (page.find(kRuntimeConfigPlaceholder) == std::string_view::npos) {
    return std::unexpected(std::string("runtime config placeholder is missing"));
  }
  std::string out;
  out.reserve(page.size() + script.size());
  std::size_t from = 0;
  for (auto at = page.find(kRuntimeConfigPlaceholder); at != std::string_view::npos;
       at = page.find(kRuntimeConfigPlaceholder, from)) {
    out.append(page.substr(from, at - from)).append(script);
    from = at + kRuntimeConfigPlaceholder.size();
  }
  out.append(page.substr(from));
  return out;
}

}  // namespace tarvelix::web_runtime

// Reads the built-in texts of whichever settings library the executable links
// (see builtin_text.h).

#include "core/build_secrets.h"
#include "core/builtin_text.h"
#include "core/runtime_config.h"

namespace tarvelix::core {

std::expected<RuntimeConfig, std::string> load_runtime_config() {
  return parse_runtime_config(builtin_runtime_config_text());
}

std::optional<std::string> build_secret(std::string_view name) {
  static const std::optional<Json> secrets = parse_json(builtin_secrets_text());
  if (!secrets || !secrets->is_object()) return std::nullopt;
  const auto it = secrets->find(std::string(name));
  if (it == secrets->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace tarvelix::core

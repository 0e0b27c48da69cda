#pragma once
// The host's only configuration: one JSON text built into the program (a
// build setting), read once at start-up and never changed afterwards.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tarvelix::core {

// Member names are the JSON keys. Absent optional fields differ from empty texts.
struct RuntimeConfig {
  std::string clientMode;
  std::string region;
  std::optional<std::string> teamId;
  std::string storageNamespace;
  std::string baseApiUrl;
  std::string mqttAddress;
  std::string mqttUsername;
  std::string mqttPassword;
  std::string callbackUrl;
  std::optional<std::string> wechatAppId;
  std::optional<std::string> googleClientId;
  std::optional<std::string> microsoftClientId;
  std::optional<std::string> stripeKey;
  std::string brandName;

  bool operator==(const RuntimeConfig&) const = default;
};

// Reads and checks a configuration text. Errors: "invalid runtime config: "
// followed by the reader's error (with its position), or "invalid runtime
// config values" when clientMode, region or baseApiUrl is not acceptable.
std::expected<RuntimeConfig, std::string> parse_runtime_config(std::string_view text);

// The built-in configuration, read with parse_runtime_config. Defined by the
// built-in settings library that the executable links
// (tarvelix_builtin_config or tarvelix_builtin_config_test).
std::expected<RuntimeConfig, std::string> load_runtime_config();

// All 14 keys in declaration order; an absent field is null.
Json runtime_config_to_json(const RuntimeConfig& config);

}  // namespace tarvelix::core

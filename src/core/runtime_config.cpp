/*
 * One table, pairing each JSON key with a member pointer, drives both directions of the
 * configuration, so reading and writing use the same keys. Parsing runs the text through a decoder
 * built from that table and then checks the values of three members; writing walks the table into
 * a JSON object.
 */
#include "core/runtime_config.h"

#include <array>
#include <variant>

#include "core/decode.h"
#include "core/json_text_reader.h"

namespace tarvelix::core {
namespace {

using RequiredText = std::string RuntimeConfig::*;
using OptionalText = std::optional<std::string> RuntimeConfig::*;

// The alternative that `member` holds decides how the key is read: a plain string is required, an
// optional one may be absent. A member of RuntimeConfig without a row in the table is neither read
// nor written.
struct ConfigField {
  std::string_view key;
  std::variant<RequiredText, OptionalText> member;
};

// Declaration order: the array form and the page's object follow it.
constexpr std::array<ConfigField, 14> kConfigFields{{
    {"clientMode", &RuntimeConfig::clientMode},
    {"region", &RuntimeConfig::region},
    {"teamId", &RuntimeConfig::teamId},
    {"storageNamespace", &RuntimeConfig::storageNamespace},
    {"baseApiUrl", &RuntimeConfig::baseApiUrl},
    {"mqttAddress", &RuntimeConfig::mqttAddress},
    {"mqttUsername", &RuntimeConfig::mqttUsername},
    {"mqttPassword", &RuntimeConfig::mqttPassword},
    {"callbackUrl", &RuntimeConfig::callbackUrl},
    {"wechatAppId", &RuntimeConfig::wechatAppId},
    {"googleClientId", &RuntimeConfig::googleClientId},
    {"microsoftClientId", &RuntimeConfig::microsoftClientId},
    {"stripeKey", &RuntimeConfig::stripeKey},
    {"brandName", &RuntimeConfig::brandName},
}};

const decode::RecordDecoder<RuntimeConfig>& decoder() {
  // Built once, on the first call; initialization of a local static is thread-safe, and later
  // calls share the same const decoder.
  static const auto instance = [] {
    decode::RecordDecoder<RuntimeConfig> d("RuntimeConfig");
    const auto text = [](const Json& v) { return decode::text(v); };
    for (const ConfigField& field : kConfigFields) {
      if (const auto* m = std::get_if<RequiredText>(&field.member)) d.required(field.key, *m, text);
      else d.optional(field.key, std::get<OptionalText>(field.member), text);
    }
    return d;
  }();
  return instance;
}

// Exact comparisons: no trimming, no case folding.
bool values_acceptable(const RuntimeConfig& config) {
  // "Client" or "cn " is refused, for example. Of the other members, none is checked here, so an
  // empty brandName passes.
  return (config.clientMode == "client" || config.clientMode == "business") &&
         (config.region == "cn" || config.region == "oversea") && !config.baseApiUrl.empty();
}

}  // namespace

std::expected<RuntimeConfig, std::string> parse_runtime_config(std::string_view text) {
  auto config = decode_record_text(text, decoder());
  if (!config) return std::unexpected("invalid runtime config: " + config.error());
  if (!values_acceptable(*config)) return std::unexpected(std::string("invalid runtime config values"));
  return std::move(*config);
}

Json runtime_config_to_json(const RuntimeConfig& config) {
  Json out = Json::object();
  for (const ConfigField& field : kConfigFields) {
    if (const auto* m = std::get_if<RequiredText>(&field.member)) {
      out[std::string(field.key)] = config.*(*m);
    } else {
      const auto& value = config.*std::get<OptionalText>(field.member);
      // Null for an absent value, "" for an empty text: the output keeps the two apart.
      out[std::string(field.key)] = value ? Json(*value) : Json(nullptr);
    }
  }
  return out;
}

}  // namespace tarvelix::core

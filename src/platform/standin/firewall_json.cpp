#include "platform/standin/firewall_json.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>

namespace tarvelix::platform::standin {
namespace {

using core::Json;

constexpr std::string_view kKeys[] = {"name",    "applicationName", "direction", "action",
                                      "enabled", "protocol",        "localPorts", "profiles"};

std::expected<void, std::string> read_int(const Json& object, const char* key, std::int32_t& into) {
  if (!object.contains(key)) return {};
  const auto& value = object[key];
  if (!value.is_number_integer() || value.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
      value.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(std::string("\"") + key + "\" is not a 32-bit integer");
  }
  into = value.get<std::int32_t>();
  return {};
}

std::expected<FirewallRule, std::string> rule_from_json(const Json& object) {
  if (!object.is_object()) return std::unexpected("not an object");
  for (const auto& [key, value] : object.items()) {
    if (std::ranges::find(kKeys, key) == std::end(kKeys)) return std::unexpected("unknown member \"" + key + "\"");
  }
  if (!object.contains("name") || !object["name"].is_string()) return std::unexpected("\"name\" is not a text");
  FirewallRule rule{.name = object["name"].get<std::string>()};
  if (object.contains("applicationName")) {
    if (!object["applicationName"].is_string()) return std::unexpected("\"applicationName\" is not a text");
    rule.application_name = object["applicationName"].get<std::string>();
  }
  if (object.contains("localPorts")) {
    if (!object["localPorts"].is_string()) return std::unexpected("\"localPorts\" is not a text");
    rule.local_ports = object["localPorts"].get<std::string>();
  }
  if (object.contains("enabled")) {
    if (!object["enabled"].is_boolean()) return std::unexpected("\"enabled\" is not a boolean");
    rule.enabled = object["enabled"].get<bool>();
  }
  if (object.contains("protocol")) {
    std::int32_t protocol = 0;
    if (auto read = read_int(object, "protocol", protocol); !read) return std::unexpected(read.error());
    rule.protocol = protocol;
  }
  for (auto [key, into] : {std::pair{"direction", &rule.direction}, std::pair{"action", &rule.action},
                           std::pair{"profiles", &rule.profiles}}) {
    if (auto read = read_int(object, key, *into); !read) return std::unexpected(read.error());
  }
  return rule;
}

}  // namespace

core::Json firewall_rules_to_json(const FirewallRules& rules) {
  Json section = Json::array();
  for (const auto& rule : rules.rules()) {
    // Keys in the order the attributes are set on a new rule.
    Json object = {{"name", rule.name}};
    if (rule.application_name) object["applicationName"] = *rule.application_name;
    object["direction"] = rule.direction;
    object["action"] = rule.action;
    object["enabled"] = rule.enabled;
    if (rule.protocol) object["protocol"] = *rule.protocol;
    if (!rule.local_ports.empty()) object["localPorts"] = rule.local_ports;
    object["profiles"] = rule.profiles;
    section.push_back(std::move(object));
  }
  return section;
}

std::expected<FirewallRules, std::string> firewall_rules_from_json(const core::Json& section) {
  if (section.is_null()) return FirewallRules{};
  if (!section.is_array()) return std::unexpected("not an array");
  std::vector<FirewallRule> rules;
  for (std::size_t index = 0; index < section.size(); ++index) {
    auto rule = rule_from_json(section[index]);
    if (!rule) return std::unexpected("rule " + std::to_string(index) + ": " + rule.error());
    rules.push_back(*std::move(rule));
  }
  return FirewallRules(std::move(rules));
}

}  // namespace tarvelix::platform::standin

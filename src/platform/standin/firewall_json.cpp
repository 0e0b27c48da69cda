#include "platform/standin/firewall_json.h"

#include <cstdint>

#include "platform/standin/json_members.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

const decode::RecordDecoder<FirewallRule>& rule_decoder() {
  static const auto decoder = decode::RecordDecoder<FirewallRule>("FirewallRule", /*refuse_unknown_fields=*/true)
                                  .stored_form()
                                  .required("name", &FirewallRule::name, text)
                                  .defaulted("applicationName", &FirewallRule::application_name, text)
                                  .defaulted("direction", &FirewallRule::direction, decode::integer<std::int32_t>)
                                  .defaulted("action", &FirewallRule::action, decode::integer<std::int32_t>)
                                  .defaulted("enabled", &FirewallRule::enabled, decode::boolean)
                                  .defaulted("protocol", &FirewallRule::protocol, decode::integer<std::int32_t>)
                                  .defaulted("localPorts", &FirewallRule::local_ports, text)
                                  .defaulted("profiles", &FirewallRule::profiles, decode::integer<std::int32_t>);
  return decoder;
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
  auto rules = numbered_list(section, "rule", rule_decoder());
  if (!rules) return std::unexpected(rules.error());
  return FirewallRules(*std::move(rules));
}

}  // namespace tarvelix::platform::standin

/*
 * Converts the firewall's rules to and from a JSON array. One field table serves both directions,
 * so a key that is written is also the key that is read. The order of the array is kept, because a
 * lookup by name takes the first match.
 */
#include "platform/standin/firewall_json.h"

#include <cstdint>

#include "platform/standin/json_members.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

// Keys in the order the attributes are set on a new rule.
constexpr auto rule_fields =
    core::fields(core::field("name", &FirewallRule::name, text, core::required),
                 core::field("applicationName", &FirewallRule::application_name, text, core::omissible),
                 core::field("direction", &FirewallRule::direction, decode::integer<std::int32_t>, core::defaulted),
                 core::field("action", &FirewallRule::action, decode::integer<std::int32_t>, core::defaulted),
                 core::field("enabled", &FirewallRule::enabled, decode::boolean, core::defaulted),
                 core::field("protocol", &FirewallRule::protocol, decode::integer<std::int32_t>, core::omissible),
                 core::field("localPorts", &FirewallRule::local_ports, text, core::omissible),
                 core::field("profiles", &FirewallRule::profiles, decode::integer<std::int32_t>, core::defaulted));

const decode::RecordDecoder<FirewallRule>& rule_decoder() {
  // Built on the first call and then shared; the static keeps the returned reference valid after
  // the call.
  static const auto decoder = stored_decoder<FirewallRule>("FirewallRule", rule_fields);
  return decoder;
}

}  // namespace

core::Json firewall_rules_to_json(const FirewallRules& rules) {
  // Starting from an array makes an empty rule set come out as [] and not as null.
  Json section = Json::array();
  for (const auto& rule : rules.rules()) section.push_back(core::record_json(rule, rule_fields));
  return section;
}

std::expected<FirewallRules, std::string> firewall_rules_from_json(const core::Json& section) {
  if (section.is_null()) return FirewallRules{};
  auto rules = numbered_list(section, "rule", rule_decoder());
  // One bad rule refuses the whole section; the rules before it are not returned.
  if (!rules) return std::unexpected(rules.error());
  return FirewallRules(*std::move(rules));
}

}  // namespace tarvelix::platform::standin

#pragma once
// The stand-in firewall's form in the machine file, rules in their order:
//   [ { "name": "Block 445", "direction": 1, "action": 0, "enabled": true,
//       "protocol": 6, "localPorts": "445", "profiles": 2147483647 },
//     { "name": "Agent", "applicationName": "C:\\Agent\\agent.exe",
//       "direction": 1, "action": 1, "enabled": true, "profiles": 2147483647 } ]
// Only "name" is required; the rest default as FirewallRule does, and an
// absent "applicationName" or "protocol" is none; other members are refused.

#include <expected>
#include <string>

#include "core/json.h"
#include "platform/standin/firewall_rules.h"

namespace tarvelix::platform::standin {

core::Json firewall_rules_to_json(const FirewallRules& rules);

// Null gives no rules; the error names the rule's position.
std::expected<FirewallRules, std::string> firewall_rules_from_json(const core::Json& section);

}  // namespace tarvelix::platform::standin

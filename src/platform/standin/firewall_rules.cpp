/*
 * Finds a rule by a linear search on its name, to remove it or return a copy.
 */
#include "platform/standin/firewall_rules.h"

#include <algorithm>

namespace tarvelix::platform::standin {

std::expected<void, HResult> FirewallRules::remove(std::string_view name) {
  const auto found = std::ranges::find(rules_, name, &FirewallRule::name);
  if (found == rules_.end()) return std::unexpected(kFirewallRuleNotFound);
  // Later rules move up in order, so another rule of this name becomes the next match.
  rules_.erase(found);
  return {};
}

std::expected<FirewallRule, HResult> FirewallRules::item(std::string_view name) const {
  const auto found = std::ranges::find(rules_, name, &FirewallRule::name);
  if (found == rules_.end()) return std::unexpected(kFirewallRuleNotFound);
  return *found;
}

}  // namespace tarvelix::platform::standin

#pragma once
// The stand-in firewall's rules, without locking or files: rules in the
// order they were added, several of one name allowed, names matched
// exactly; a lookup or removal takes the first rule of the name.

#include <expected>
#include <string_view>
#include <vector>

#include "platform/firewall.h"

namespace tarvelix::platform::standin {

class FirewallRules {
 public:
  FirewallRules() = default;
  explicit FirewallRules(std::vector<FirewallRule> rules) : rules_(std::move(rules)) {}

  void add(FirewallRule rule) { rules_.push_back(std::move(rule)); }
  std::expected<void, HResult> remove(std::string_view name);
  std::expected<FirewallRule, HResult> item(std::string_view name) const;

  const std::vector<FirewallRule>& rules() const { return rules_; }

  friend bool operator==(const FirewallRules&, const FirewallRules&) = default;

 private:
  std::vector<FirewallRule> rules_;
};

}  // namespace tarvelix::platform::standin

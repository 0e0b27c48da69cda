/*
 * Offers a rule list through the Firewall interface, with section_ holding the rules and their tie
 * to the machine file. Additions and removals go through the private change helper, which turns a
 * failed store into a COM result; lookups and the JSON form read through the section.
 */
#include "platform/standin/firewall_standin.h"

#include <utility>

#include "platform/standin/firewall_json.h"
#include "platform/windows/com_error.h"

namespace tarvelix::platform::standin {
namespace {

constexpr SectionFormat<FirewallRules> firewall_rules_section{"firewallRules", firewall_rules_from_json,
                                                              firewall_rules_to_json};

}  // namespace

FirewallStandin::FirewallStandin(FirewallRules rules, std::shared_ptr<MachineFile> file)
    : section_(std::move(file), firewall_rules_section, std::move(rules)) {}

std::expected<std::shared_ptr<FirewallStandin>, std::string> FirewallStandin::open(std::shared_ptr<MachineFile> file) {
  // The section is loaded before the file pointer is moved into the new object below.
  auto rules = MachineSection<FirewallRules>::load(*file, firewall_rules_section);
  if (!rules) return std::unexpected(rules.error());
  // The constructor is private, which std::make_shared could not call.
  return std::shared_ptr<FirewallStandin>(new FirewallStandin(*std::move(rules), std::move(file)));
}

template <class Change>
std::expected<void, HResult> FirewallStandin::change(Change&& run) {
  // Two results are nested: the outer one tells whether the change was stored, the inner one is
  // the rule operation's own, such as kFirewallRuleNotFound, and is returned as it is.
  const auto changed = section_.change(run);
  if (!changed) return std::unexpected(com_results::unspecified);
  return *changed;
}

core::Json FirewallStandin::to_json() const { return section_.read(firewall_rules_to_json); }

std::expected<void, HResult> FirewallStandin::add(FirewallRule rule) {
  return change([&](FirewallRules& rules) -> std::expected<void, HResult> {
    // The rule is moved out of the caller's argument, so this function must run no more than once
    // per call.
    rules.add(std::move(rule));
    return {};
  });
}

std::expected<void, HResult> FirewallStandin::remove(std::string_view name) {
  return change([&](FirewallRules& rules) { return rules.remove(name); });
}

std::expected<FirewallRule, HResult> FirewallStandin::item(std::string_view name) const {
  return section_.read([&](const FirewallRules& rules) { return rules.item(name); });
}

}  // namespace tarvelix::platform::standin

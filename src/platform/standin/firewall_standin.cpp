#include "platform/standin/firewall_standin.h"

#include <utility>

#include "platform/standin/firewall_json.h"
#include "platform/windows/com_error.h"

namespace tarvelix::platform::standin {
namespace {

constexpr std::string_view firewall_rules_section = "firewallRules";

}  // namespace

FirewallStandin::FirewallStandin(FirewallRules rules, std::shared_ptr<MachineFile> file)
    : rules_(std::move(rules)), file_(std::move(file)) {}

std::expected<std::shared_ptr<FirewallStandin>, std::string> FirewallStandin::open(std::shared_ptr<MachineFile> file) {
  auto rules = firewall_rules_from_json(file->section(firewall_rules_section));
  if (!rules) return std::unexpected("machine file " + file->path().string() + ": firewallRules: " + rules.error());
  return std::shared_ptr<FirewallStandin>(new FirewallStandin(*std::move(rules), std::move(file)));
}

template <class Change>
std::expected<void, HResult> FirewallStandin::change(Change&& run) {
  const auto held = hold_file(file_.get());
  if (!held) return std::unexpected(com_results::unspecified);
  std::lock_guard lock(mutex_);
  if (!catch_up(file_.get(), firewall_rules_section, rules_, loaded_generation_, firewall_rules_from_json)) {
    return std::unexpected(com_results::unspecified);
  }
  FirewallRules before = rules_;
  if (auto changed = run(rules_); !changed) return changed;
  if (file_ && !file_->store_section(firewall_rules_section, [this] { return firewall_rules_to_json(rules_); })) {
    rules_ = std::move(before);
    return std::unexpected(com_results::unspecified);
  }
  return {};
}

core::Json FirewallStandin::to_json() const {
  std::lock_guard lock(mutex_);
  return firewall_rules_to_json(rules_);
}

std::expected<void, HResult> FirewallStandin::add(FirewallRule rule) {
  return change([&](FirewallRules& rules) -> std::expected<void, HResult> {
    rules.add(std::move(rule));
    return {};
  });
}

std::expected<void, HResult> FirewallStandin::remove(std::string_view name) {
  return change([&](FirewallRules& rules) { return rules.remove(name); });
}

std::expected<FirewallRule, HResult> FirewallStandin::item(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return rules_.item(name);
}

}  // namespace tarvelix::platform::standin

#pragma once
// The stand-in firewall: the rules of firewall_rules.h, which tests seed;
// the running host binds it to the "firewallRules" section of its machine
// file, which then receives every change. Safe to use from several threads.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/firewall.h"
#include "platform/standin/firewall_rules.h"
#include "platform/standin/machine_file.h"
#include "platform/standin/machine_section.h"

namespace tarvelix::platform::standin {

class FirewallStandin final : public Firewall {
 public:
  // No rules, kept in memory only.
  FirewallStandin() = default;

  // Loads the "firewallRules" section of `file` (none: no rules).
  static std::expected<std::shared_ptr<FirewallStandin>, std::string> open(std::shared_ptr<MachineFile> file);

  // The machine file's form of the content.
  core::Json to_json() const;

  // A change that cannot be written to the machine file is undone and fails
  // with E_FAIL.
  std::expected<void, HResult> add(FirewallRule rule) override;
  std::expected<void, HResult> remove(std::string_view name) override;
  std::expected<FirewallRule, HResult> item(std::string_view name) const override;

 private:
  FirewallStandin(FirewallRules rules, std::shared_ptr<MachineFile> file);

  template <class Change>
  std::expected<void, HResult> change(Change&& run);

  MachineSection<FirewallRules> section_;
};

}  // namespace tarvelix::platform::standin

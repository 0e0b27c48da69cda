#pragma once
// The stand-in firewall: the rules of firewall_rules.h, which tests seed;
// the running host binds it to the "firewallRules" section of its machine
// file, which then receives every change. Safe to use from several threads.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/firewall.h"
#include "platform/standin/firewall_rules.h"
#include "platform/standin/machine_file.h"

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

  mutable std::mutex mutex_;
  FirewallRules rules_;
  const std::shared_ptr<MachineFile> file_;
  std::uint64_t loaded_generation_ = 0;  // the file's, when the model was read
};

}  // namespace tarvelix::platform::standin

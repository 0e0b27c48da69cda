#pragma once
// The Windows Firewall's rule collection, as its COM interface offers it:
// add a rule, remove one by name, look one up by name. Failures are the
// HRESULTs the collection answers; the firewall, not the caller, matches
// names and does not refuse a second rule of the same name.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelix::platform {

using HResult = std::int32_t;

namespace firewall_values {
inline constexpr std::int32_t inbound = 1;
inline constexpr std::int32_t outbound = 2;
inline constexpr std::int32_t block = 0;
inline constexpr std::int32_t allow = 1;
inline constexpr std::int32_t tcp = 6;
inline constexpr std::int32_t udp = 17;
inline constexpr std::int32_t all_profiles = 0x7FFFFFFF;
}  // namespace firewall_values

// What Item and Remove answer for a name no rule carries.
inline constexpr HResult kFirewallRuleNotFound = static_cast<HResult>(0x80070002);

// The attributes the host sets on a new rule; the others keep a new rule's
// defaults (no program, any protocol, all ports).
struct FirewallRule {
  std::string name;
  std::optional<std::string> application_name{};
  std::int32_t direction = firewall_values::inbound;
  std::int32_t action = firewall_values::allow;
  bool enabled = false;
  std::optional<std::int32_t> protocol{};
  std::string local_ports{};  // "80,443"; empty: all ports
  std::int32_t profiles = firewall_values::all_profiles;

  friend bool operator==(const FirewallRule&, const FirewallRule&) = default;
};

class Firewall {
 public:
  virtual ~Firewall() = default;

  virtual std::expected<void, HResult> add(FirewallRule rule) = 0;
  // kFirewallRuleNotFound when no rule carries the name.
  virtual std::expected<void, HResult> remove(std::string_view name) = 0;
  virtual std::expected<FirewallRule, HResult> item(std::string_view name) const = 0;
};

}  // namespace tarvelix::platform

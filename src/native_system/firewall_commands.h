#pragma once
// The firewall commands' work: each operation on the firewall, then its
// timing record whatever the outcome. The commands run it on a thread of its
// own that has no log context, so neither has the record.

#include <cstdint>
#include <string>
#include <vector>

#include "native_system/command_output.h"
#include "platform/clock.h"
#include "platform/firewall.h"
#include "telemetry/telemetry.h"

namespace tarvelix::native_system {

NativeCommandOutput timed_firewall_block_rule(platform::Firewall& firewall, platform::Clock& clock,
                                              telemetry::Telemetry& telemetry, const std::string& name,
                                              const std::string& dir, const std::vector<std::uint32_t>& ports,
                                              const std::string& protocol);
NativeCommandOutput timed_firewall_allow_program_rule(platform::Firewall& firewall, platform::Clock& clock,
                                                      telemetry::Telemetry& telemetry, const std::string& name,
                                                      const std::string& program_path);
NativeCommandOutput timed_firewall_rule_deletion(platform::Firewall& firewall, platform::Clock& clock,
                                                 telemetry::Telemetry& telemetry, const std::string& name);
NativeCommandOutput timed_firewall_rule_check(platform::Firewall& firewall, platform::Clock& clock,
                                              telemetry::Telemetry& telemetry, const std::string& name);

}  // namespace tarvelix::native_system

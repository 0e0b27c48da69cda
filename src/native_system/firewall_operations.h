#pragma once
// The four firewall operations, each on the calling thread inside a COM
// apartment of its own: the arguments checked first (code 87, no firewall
// call), then one call of the firewall's rule collection. Every outcome is
// an answer; failures carry the step and the Windows error.

#include <cstdint>
#include <string>
#include <vector>

#include "native_system/command_output.h"
#include "platform/firewall.h"

namespace tarvelix::native_system {

// An enabled rule blocking TCP or UDP on local ports, one direction
// ("in"/"out", any case), every profile.
NativeCommandOutput add_firewall_block_rule(platform::Firewall& firewall, const std::string& name,
                                            const std::string& dir, const std::vector<std::uint32_t>& ports,
                                            const std::string& protocol);
// An enabled inbound rule allowing one program, every profile.
NativeCommandOutput add_firewall_allow_program_rule(platform::Firewall& firewall, const std::string& name,
                                                    const std::string& program_path);
NativeCommandOutput delete_firewall_rule(platform::Firewall& firewall, const std::string& name);
NativeCommandOutput firewall_rule_exists(platform::Firewall& firewall, const std::string& name);

}  // namespace tarvelix::native_system

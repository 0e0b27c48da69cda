#pragma once
// The firewall commands as the page calls them: each hands its operation
// from a blocking-pool worker to a thread named after the command, which
// runs it and then writes the operation's timing record. That thread has
// no log context, so neither has the record.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "native_system/command_output.h"
#include "platform/platform.h"
#include "telemetry/telemetry.h"

namespace tarvelix::native_system {

using FirewallAnswer = std::expected<NativeCommandOutput, std::string>;

FirewallAnswer native_firewall_add_block_rule(std::string name, std::string dir, std::vector<std::uint32_t> ports,
                                              std::string protocol, std::shared_ptr<platform::Platform> platform,
                                              telemetry::Telemetry& telemetry);
FirewallAnswer native_firewall_add_allow_program_rule(std::string name, std::string program_path,
                                                      std::shared_ptr<platform::Platform> platform,
                                                      telemetry::Telemetry& telemetry);
FirewallAnswer native_firewall_delete_rule(std::string name, std::shared_ptr<platform::Platform> platform,
                                           telemetry::Telemetry& telemetry);
FirewallAnswer native_firewall_rule_exists(std::string name, std::shared_ptr<platform::Platform> platform,
                                           telemetry::Telemetry& telemetry);

}  // namespace tarvelix::native_system

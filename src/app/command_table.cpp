#include "app/command_table.h"

#include <algorithm>

namespace tarvelix::app {
namespace {

// Table names are 7 to 43 bytes long; anything else is unknown at once.
constexpr std::size_t kShortestName = 7;
constexpr std::size_t kLongestName = 43;

std::vector<Command> build_table() {
  std::vector<Command> table;
  for (auto family : {system_commands, telemetry_commands, web_runtime_commands, service_registry_commands,
                      process_firewall_driver_commands, network_commands, network_quality_commands, vpn_client_commands,
                      usb_commands, machine_commands}) {
    auto commands = family();
    std::move(commands.begin(), commands.end(), std::back_inserter(table));
  }
  std::sort(table.begin(), table.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
  return table;
}

}  // namespace

std::span<const Command> command_table() {
  static const std::vector<Command> table = build_table();
  return table;
}

Command in_lane(core::Lane lane, Command command) {
  command.lane = lane;
  return command;
}

std::vector<Command> in_lane(core::Lane lane, std::vector<Command> family) {
  for (auto& command : family) command.lane = lane;
  return family;
}

const Command* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  auto table = command_table();
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const Command& command, std::string_view key) { return command.name < key; });
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace tarvelix::app

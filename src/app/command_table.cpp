/*
 * Joins the command families into one table sorted by name and looks commands up in it. The first
 * call to command_table builds the table: the families' lists are appended, each entry's placement
 * is checked, then the whole is sorted. find_command depends on that order for its binary search,
 * and the pointers it returns stay valid because the table is const once built.
 */
#include "app/command_table.h"

#include <algorithm>

#include "app/command_declaration.h"
#include "core/panic.h"

namespace tarvelix::app {
namespace {

// Table names are 7 to 43 bytes long; anything else is unknown at once.
constexpr std::size_t kShortestName = 7;
// The 43 is query_network_connectivity_by_adapter_guids; a longer name needs this raised, or
// find_command returns nullptr without searching.
constexpr std::size_t kLongestName = 43;

// Why `command` cannot run where it is declared, if it cannot.
std::optional<std::string> misplacement(const Command& command) {
  const std::string name(command.name);
  if (command.kind == Kind::async) {
    if (command.lane) return std::nullopt;
    return "async command `" + name + "` names no lane";
  }
  if (!command.lane && command.placement == InCall::listed_as) return std::nullopt;
  std::string declared(command.placement);
  if (command.lane) declared += " on the " + std::string(core::lane_name(*command.lane)) + " lane";
  return "sync command `" + name + "` runs in the call on no lane, but is declared " + declared;
}

std::vector<Command> build_table() {
  std::vector<Command> table;
  for (auto family : {system_commands, telemetry_commands, web_runtime_commands, service_registry_commands,
                      process_firewall_driver_commands, network_commands, network_quality_commands, vpn_client_commands,
                      usb_commands, machine_commands}) {
    auto commands = family();
    std::move(commands.begin(), commands.end(), std::back_inserter(table));
  }
  return table_of(std::move(table));
}

}  // namespace

std::span<const Command> command_table() {
  static const std::vector<Command> table = build_table();
  return table;
}

std::vector<Command> table_of(std::vector<Command> commands) {
  for (const auto& command : commands) {
    if (auto fault = misplacement(command)) core::panic(std::move(*fault));
  }
  // Names have to be distinct: of two equal ones lower_bound yields just one, and std::sort leaves
  // open which.
  std::sort(commands.begin(), commands.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
  return commands;
}

const Command* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  auto table = command_table();
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const Command& command, std::string_view key) { return command.name < key; });
  // lower_bound gives the first name not less than the key, so get_envx lands on a later name or
  // the end and is turned away here.
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace tarvelix::app

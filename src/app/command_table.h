#pragma once
// The table of the host's command names. Lookup is exact, case-sensitive and
// allocation-free. Each family declares its commands (command_declaration.h).

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/task_runtime.h"
#include "shell/shell.h"
#include "telemetry/operation_traits.h"

namespace tarvelix::app {

enum class Kind { sync, async };

struct Command {
  std::string_view name;
  Kind kind;
  std::function<void(shell::Invocation)> entry;  // answers the invocation once
  // The traits of its operation records; none for a command without them.
  std::optional<telemetry::OperationTraits> operation;
  // Where its asynchronous task runs: the lane of the family it waits among.
  core::Lane lane = core::Lane::general;
  // Where its handler runs (command_declaration.h).
  std::string_view placement;
};

// `command`, or every command of `family`, run on `lane`.
Command in_lane(core::Lane lane, Command command);
std::vector<Command> in_lane(core::Lane lane, std::vector<Command> family);

// A read-only query: no start record, unchanged results filtered.
inline bool is_query(const Command& command) { return command.operation && command.operation->query; }

// Every command, sorted by name.
std::span<const Command> command_table();

// The name prefixes the page reads as queries (query_commands.json).
std::span<const std::string_view> query_name_prefixes();

// nullptr for an unknown name.
const Command* find_command(std::string_view name);

// The families that make up the table.
std::vector<Command> system_commands();
std::vector<Command> telemetry_commands();
std::vector<Command> web_runtime_commands();
std::vector<Command> service_registry_commands();
std::vector<Command> process_firewall_driver_commands();
std::vector<Command> network_commands();
std::vector<Command> network_quality_commands();
std::vector<Command> vpn_client_commands();
std::vector<Command> usb_commands();
std::vector<Command> machine_commands();

}  // namespace tarvelix::app

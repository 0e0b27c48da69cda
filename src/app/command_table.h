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

// sync: run at once, on the thread that received the call; async: run as a
// task on its lane.
enum class Kind { sync, async };

struct Command {
  std::string_view name;
  Kind kind;
  std::function<void(shell::Invocation)> entry;  // answers the invocation once
  // The traits of its operation records; none for a command without them.
  std::optional<telemetry::OperationTraits> operation;
  // Where it runs, as declared (command_declaration.h): an async command's
  // lane, that of the family it waits among, and none for a sync command;
  // and where its handler runs.
  std::optional<core::Lane> lane;
  std::string_view placement;
};

// `commands` sorted by name, once each runs where its kind lets it: a sync
// command in the call and on no lane, an async one on a lane. The first
// that does not is named by a panic; the table is built while the host is
// (command_lists_generator), so such a command fails the build.
std::vector<Command> table_of(std::vector<Command> commands);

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

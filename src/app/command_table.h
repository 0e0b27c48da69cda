#pragma once
// The table of the host's command names. Lookup is exact, case-sensitive and
// allocation-free.

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace tarvelix::app {

enum class Kind { Sync, Async };

struct Command {
  std::string_view name;
  Kind kind;
  std::function<void(shell::Invocation)> entry;  // answers the invocation once
};

// Every command, sorted by name.
std::span<const Command> command_table();

// nullptr for an unknown name.
const Command* find_command(std::string_view name);

// The families that make up the table.
std::vector<Command> system_commands();
std::vector<Command> telemetry_commands();
std::vector<Command> network_quality_commands();
std::vector<Command> web_runtime_commands();
std::vector<Command> unavailable_commands();

}  // namespace tarvelix::app

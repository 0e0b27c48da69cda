#pragma once
// Launch arguments: the target switch that names the client edition meant to
// handle the start, and deep links that ask the page to open an order.

#include <optional>
#include <span>
#include <string>

#include "app/launch/launch_state.h"
#include "core/runtime_config.h"
#include "shell/shell.h"

namespace tarvelix::app {

inline constexpr std::string_view kTargetSwitch = "--tarvelix-target=";

// First 16 hex digits of SHA-256(clientMode ":" region ":" (teamId or "normal")).
std::string launch_target_key(const core::RuntimeConfig& config);
// "tarvelix-" + "tech"|"mech" + "-" + "cn"|"global".
std::string deep_link_scheme(const core::RuntimeConfig& config);

struct LaunchDecision {
  bool raise_window = false;
  std::optional<ClientLaunch> record;
};

// What a start asks for. `arguments` begin with the program path;
// `running_program` is this process's own path (nullopt when unknown), in
// the same resolved form as a second start's program path.
LaunchDecision decide_launch(const core::RuntimeConfig& config, std::span<const std::string> arguments,
                             bool first_start, const std::optional<std::string>& running_program);

// Raises window "main", stores the record and sends "client-launch" as the
// decision says. Runs on the event loop's thread.
void handle_launch_arguments(shell::Shell& app, std::span<const std::string> arguments, bool first_start);

}  // namespace tarvelix::app

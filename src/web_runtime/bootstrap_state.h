#pragma once
// What the built-in shell page shows while the web package is checked,
// downloaded and activated.

#include <optional>
#include <string>

#include "core/json.h"
#include "shell/shell.h"

namespace tarvelix::web_runtime {

struct BootstrapState {
  std::string kind;  // "checking", "downloading" or "error"
  std::string brandName;
  std::optional<std::string> version;
  std::optional<double> progress;  // percent; a non-finite value is written as null
};

BootstrapState initial_bootstrap_state(std::string brand_name);

// {"kind":..,"brandName":..,"version":..,"progress":..}
core::Json bootstrap_state_to_json(const BootstrapState& state);

struct WebRuntime;

// The only writer of the state: stores it (not when the lock is poisoned)
// and, while the shell lives, sends "bootstrap-state" with it to every window.
void set_bootstrap_state(WebRuntime& runtime, const shell::ShellHandle& app, std::string kind,
                         std::optional<std::string> version = std::nullopt,
                         std::optional<double> progress = std::nullopt);

// A copy of the state; the initial state when the lock is poisoned.
BootstrapState get_bootstrap_state(WebRuntime& runtime);

}  // namespace tarvelix::web_runtime

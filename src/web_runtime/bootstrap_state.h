#pragma once
// What the built-in shell page shows while the web package is checked,
// downloaded and activated.

#include <optional>
#include <string>

#include "core/json.h"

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

}  // namespace tarvelix::web_runtime

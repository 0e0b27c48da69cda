#include "web_runtime/bootstrap_state.h"

#include <cmath>

#include "web_runtime/web_runtime.h"

namespace tarvelix::web_runtime {

BootstrapState initial_bootstrap_state(std::string brand_name) {
  return BootstrapState{"checking", std::move(brand_name), std::nullopt, std::nullopt};
}

core::Json bootstrap_state_to_json(const BootstrapState& state) {
  core::Json out = core::Json::object();
  out["kind"] = state.kind;
  out["brandName"] = state.brandName;
  out["version"] = state.version ? core::Json(*state.version) : core::Json(nullptr);
  out["progress"] =
      state.progress && std::isfinite(*state.progress) ? core::Json(*state.progress) : core::Json(nullptr);
  return out;
}

void set_bootstrap_state(WebRuntime& runtime, const shell::ShellHandle& app, std::string kind,
                         std::optional<std::string> version, std::optional<double> progress) {
  BootstrapState state{std::move(kind), runtime.config.brandName, std::move(version), progress};
  if (auto stored = runtime.bootstrap.lock()) **stored = state;
  app.with([&](shell::Shell& shell) { shell.emit("bootstrap-state", bootstrap_state_to_json(state)); });
}

BootstrapState get_bootstrap_state(WebRuntime& runtime) {
  auto stored = runtime.bootstrap.lock();
  if (!stored) return initial_bootstrap_state(runtime.config.brandName);
  return **stored;
}

}  // namespace tarvelix::web_runtime

#include "web_runtime/bootstrap_state.h"

#include <cmath>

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

}  // namespace tarvelix::web_runtime

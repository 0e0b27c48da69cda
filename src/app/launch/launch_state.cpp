#include "app/launch/launch_state.h"

namespace tarvelix::app {

core::Json client_launch_to_json(const ClientLaunch& launch) {
  core::Json out = core::Json::object();
  out["wrongClient"] = launch.wrongClient;
  out["orderId"] = launch.orderId ? core::Json(*launch.orderId) : core::Json(nullptr);
  return out;
}

std::expected<core::Json, std::string> take_client_launch(LaunchState& state) {
  auto guard = state.pending.lock();
  if (!guard) return std::unexpected(std::string("poisoned lock: another task failed inside"));
  std::optional<ClientLaunch> taken = std::exchange(**guard, std::nullopt);
  if (!taken) return core::Json(nullptr);
  return client_launch_to_json(*taken);
}

}  // namespace tarvelix::app

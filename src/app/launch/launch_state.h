#pragma once
// The pending outcome of a start (own or forwarded), collected by the page.

#include <expected>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/poison_mutex.h"

namespace tarvelix::app {

struct ClientLaunch {
  std::optional<std::string> orderId;
  bool wrongClient = false;
  bool operator==(const ClientLaunch&) const = default;
};

// {"wrongClient":..,"orderId":.. or null}
core::Json client_launch_to_json(const ClientLaunch& launch);

struct LaunchState {
  core::PoisonMutex<std::optional<ClientLaunch>> pending;
};

// The pending record in its JSON form (null when none) and none left pending.
std::expected<core::Json, std::string> take_client_launch(LaunchState& state);

}  // namespace tarvelix::app

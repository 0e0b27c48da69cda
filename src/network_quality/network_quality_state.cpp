/*
 * Keeps one weak handle under a mutex; whether it has expired decides if a new run may start.
 */
#include "network_quality/network_quality_state.h"

namespace tarvelix::network_quality {
namespace {

ProbeError state_failed() { return ProbeError{error_code::kStateFailed, "Detection state unavailable"}; }

}  // namespace

std::expected<std::shared_ptr<CancelFlag>, ProbeError> begin_network_detection(NetworkQualityState& state) {
  auto guard = state.latest.lock();
  if (!guard) return std::unexpected(state_failed());
  if (!(*guard)->expired()) {
    return std::unexpected(ProbeError{error_code::kBusy, "A network detection is already running"});
  }
  // Checked and published under the same lock, so two starts cannot both find the slot free. The
  // caller must hold the returned flag for the whole run.
  auto flag = std::make_shared<CancelFlag>(false);
  **guard = flag;
  return flag;
}

std::expected<bool, ProbeError> cancel(NetworkQualityState& state) {
  auto guard = state.latest.lock();
  if (!guard) return std::unexpected(state_failed());
  const std::shared_ptr<CancelFlag> running = (*guard)->lock();
  if (!running) return false;
  running->store(true);
  return true;
}

}  // namespace tarvelix::network_quality

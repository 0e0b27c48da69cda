#include "network_quality/network_quality_state.h"

namespace tarvelix::network_quality {
namespace {

TestError state_failed() { return TestError{error_code::kStateFailed, "Detection state unavailable"}; }

}  // namespace

std::expected<std::shared_ptr<CancelFlag>, TestError> begin_network_detection(NetworkQualityState& state) {
  auto guard = state.latest.lock();
  if (!guard) return std::unexpected(state_failed());
  if (!(*guard)->expired()) {
    return std::unexpected(TestError{error_code::kBusy, "A network detection is already running"});
  }
  auto flag = std::make_shared<CancelFlag>(false);
  **guard = flag;
  return flag;
}

std::expected<bool, TestError> cancel(NetworkQualityState& state) {
  auto guard = state.latest.lock();
  if (!guard) return std::unexpected(state_failed());
  const std::shared_ptr<CancelFlag> running = (*guard)->lock();
  if (!running) return false;
  running->store(true);
  return true;
}

}  // namespace tarvelix::network_quality

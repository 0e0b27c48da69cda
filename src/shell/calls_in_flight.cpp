#include "shell/calls_in_flight.h"

namespace tarvelix::shell {

CallsInFlight::Ticket CallsInFlight::enter() {
  {
    std::lock_guard g(state_->mutex);
    ++state_->count;
  }
  auto state = state_;
  return Ticket(nullptr, [state](void*) {
    {
      std::lock_guard g(state->mutex);
      --state->count;
    }
    state->left.notify_all();
  });
}

bool CallsInFlight::wait_for_none(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->left.wait_for(lock, limit, [&] { return state_->count == 0; });
}

}  // namespace tarvelix::shell

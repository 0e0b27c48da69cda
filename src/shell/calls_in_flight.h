#pragma once
// Counts the calls not yet answered, so that exit can let their answers out.
// A call leaves when its ticket goes: when it is answered, or when the
// command drops it unanswered.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tarvelix::shell {

class CallsInFlight {
 public:
  using Ticket = std::shared_ptr<void>;
  Ticket enter();
  // false when calls are still in flight after `limit`.
  bool wait_for_none(std::chrono::milliseconds limit) const;

 private:
  struct State {
    mutable std::mutex mutex;
    mutable std::condition_variable left;
    std::size_t count = 0;
  };
  // Tickets keep the state alive; they may outlive the shell.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tarvelix::shell

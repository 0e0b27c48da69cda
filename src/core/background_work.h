#pragma once
// The host's background work (refresh runs, waits, listeners, polls): each
// piece holds a ticket while it runs, and stop() asks all of it to end and
// waits until the last ticket is gone. After stop() no new work starts.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/task_runtime.h"

namespace tarvelix::core {

class BackgroundWork {
 public:
  using Ticket = std::shared_ptr<void>;

  explicit BackgroundWork(TaskRuntime& runtime);
  // Stops: no work outlives its owner.
  ~BackgroundWork() { stop(); }
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // A ticket for work that runs on a thread of its own; none once stopping.
  std::optional<Ticket> enter();

  // Runs `job(stop_token)` on the runtime's background lane; false once stopping.
  bool spawn(std::function<void(std::stop_token)> job);

  // Asked of work that waits on something other than the stop token (a
  // measurement's cancel flag); run once by stop(), at once when stopped.
  void on_stop(std::function<void()> cancel);

  std::stop_token stop_token() const { return state_->stop.get_token(); }

  // Asks every piece to end, then waits until each has.
  void stop();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable left;
    std::size_t running = 0;
    std::stop_source stop;
    std::vector<std::function<void()>> cancels;
  };
  TaskRuntime& runtime_;
  // Tickets keep the state alive: work may end after its owner.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tarvelix::core

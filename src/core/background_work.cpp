#include "core/background_work.h"

namespace tarvelix::core {

BackgroundWork::BackgroundWork(TaskRuntime& runtime) : runtime_(runtime) {}

std::optional<BackgroundWork::Ticket> BackgroundWork::enter() {
  {
    std::lock_guard g(state_->mutex);
    if (state_->stop.stop_requested()) return std::nullopt;
    ++state_->running;
  }
  return Ticket(nullptr, [state = state_](void*) {
    {
      std::lock_guard g(state->mutex);
      --state->running;
    }
    state->left.notify_all();
  });
}

bool BackgroundWork::spawn(std::function<void(std::stop_token)> job) {
  auto ticket = enter();
  if (!ticket) return false;
  // The work waits (downloads, timers), so it runs on a lane of its own.
  runtime_.spawn_blocking(Lane::background,
                          [job = std::move(job), ticket = std::move(*ticket), token = stop_token()]() mutable {
                            job(token);
                            ticket.reset();
                          });
  return true;
}

void BackgroundWork::on_stop(std::function<void()> cancel) {
  {
    std::lock_guard g(state_->mutex);
    if (!state_->stop.stop_requested()) {
      state_->cancels.push_back(std::move(cancel));
      return;
    }
  }
  cancel();
}

void BackgroundWork::stop() {
  std::vector<std::function<void()>> cancels;
  {
    std::lock_guard g(state_->mutex);
    state_->stop.request_stop();
    cancels.swap(state_->cancels);
  }
  for (auto& cancel : cancels) cancel();
  std::unique_lock lock(state_->mutex);
  state_->left.wait(lock, [&] { return state_->running == 0; });
}

}  // namespace tarvelix::core

#include "shell/shell.h"

namespace tarvelix::shell {

struct Responder::State {
  mutable std::mutex mutex;
  Sink sink;
  bool answered = false;

  // The sink is released as soon as the call is answered: whatever it holds
  // (the way back to the page, the call's place among those in flight) goes
  // with it.
  void answer(bool ok, Json value) {
    Sink taken;
    {
      std::lock_guard g(mutex);
      if (answered) return;
      answered = true;
      taken = std::move(sink);
      sink = nullptr;
    }
    if (taken) taken(ok, std::move(value));
  }
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::resolve(Json value) {
  if (state_) state_->answer(true, std::move(value));
}

void Responder::reject(Json error) {
  if (state_) state_->answer(false, std::move(error));
}

bool Responder::answered() const {
  if (!state_) return false;
  std::lock_guard g(state_->mutex);
  return state_->answered;
}

}  // namespace tarvelix::shell

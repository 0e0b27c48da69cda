#pragma once
// Answers of the fake API server that wait until the test lets them go, as
// a server that accepts and never answers (at the latest when this goes, so
// that the server can end: declare it after the server).

#include <condition_variable>
#include <memory>
#include <mutex>

#include "support/fake_api_server.h"

namespace tarvelix::test_support {

class HeldAnswers {
 public:
  ~HeldAnswers() { release(); }
  HeldAnswers() = default;
  HeldAnswers(const HeldAnswers&) = delete;
  HeldAnswers& operator=(const HeldAnswers&) = delete;

  // Waits, then answers as `then` does.
  FakeHandler handler(FakeHandler then = FakeApiServer::accept_all_reply) const {
    return [gate = gate_, then = std::move(then)](const FakeRequest& request) {
      {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
      }
      return then(request);
    };
  }
  void release() {
    {
      std::lock_guard g(gate_->mutex);
      gate_->open = true;
    }
    gate_->opened.notify_all();
  }
  bool released() const {
    std::lock_guard g(gate_->mutex);
    return gate_->open;
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace tarvelix::test_support

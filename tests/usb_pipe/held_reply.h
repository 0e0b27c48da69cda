#pragma once
// A reply a fake VirtualHere peer gives only once let go: until then, every
// request it reads waits, as on a client that accepts and never replies.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "fake_vh_client.h"

namespace tarvelix::test_support {

class HeldReply {
 public:
  explicit HeldReply(std::string body) : body_(std::move(body)) {}

  // For FakeVhClient's answer: the framed body, once let go.
  std::optional<std::string> wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return given_; });
    return frame(body_);
  }
  void give() {
    {
      std::lock_guard lock(mutex_);
      given_ = true;
    }
    changed_.notify_all();
  }

 private:
  const std::string body_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool given_ = false;
};

}  // namespace tarvelix::test_support

#pragma once
// The one-shot channel between a command and the worker it stops waiting
// for at a deadline: an SDK command's thread, a pipe request's exchange on
// its lane. The worker sends at most one result; a worker that ends without
// sending closes the channel. Once the command stops waiting, a send is refused, so the
// worker knows its result came too late.

#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/channel.h"
#include "platform/clock.h"

namespace tarvelix::usb {

template <class T>
class WorkerReply {
 public:
  // False when the command no longer waits; the value is then dropped.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (abandoned_) return false;
      value_.emplace(std::move(value));
    }
    changed_.notify_all();
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // Waits on `clock` until a value, the close or `deadline`; a value there at
  // the wake-up wins over the deadline. Every later send is refused.
  std::expected<T, platform::ReceiveError> receive_once(platform::Clock& clock, platform::SteadyTime deadline) {
    std::unique_lock lock(mutex_);
    clock.wait_until(changed_, lock, deadline, [this] { return value_.has_value() || closed_; });
    abandoned_ = true;
    if (value_) return std::move(*value_);
    return std::unexpected(closed_ ? platform::ReceiveError::closed : platform::ReceiveError::timed_out);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
  bool closed_ = false;
  bool abandoned_ = false;
};

}  // namespace tarvelix::usb

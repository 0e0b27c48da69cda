#pragma once
// A queue between threads whose receive waits on a Clock until a deadline.
// Closing it wakes the receiver; values sent before the close are still
// received.

#include <deque>
#include <expected>
#include <mutex>
#include <utility>

#include "platform/clock.h"

namespace tarvelix::platform {

enum class ReceiveError { timed_out, closed };

template <class T>
class Channel {
 public:
  void send(T value) {
    {
      std::lock_guard guard(mutex_);
      values_.push_back(std::move(value));
    }
    changed_.notify_all();
  }

  void close() {
    {
      std::lock_guard guard(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // The oldest value; closed once the channel is closed and empty;
  // timed_out when `clock` reaches `deadline` first.
  std::expected<T, ReceiveError> receive_until(Clock& clock, SteadyTime deadline) {
    std::unique_lock lock(mutex_);
    clock.wait_until(changed_, lock, deadline, [this] { return !values_.empty() || closed_; });
    if (!values_.empty()) {
      T value = std::move(values_.front());
      values_.pop_front();
      return value;
    }
    return std::unexpected(closed_ ? ReceiveError::closed : ReceiveError::timed_out);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> values_;
  bool closed_ = false;
};

}  // namespace tarvelix::platform

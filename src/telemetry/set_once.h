#pragma once
// A slot filled at most once and read without a lock: the first value stays.

#include <atomic>
#include <memory>
#include <mutex>

namespace tarvelix::telemetry {

template <class T>
class SetOnce {
 public:
  // False (and `value` dropped) when the slot was already filled.
  bool fill(std::shared_ptr<T> value) {
    std::lock_guard g(fill_mutex_);
    if (filled_.load(std::memory_order_acquire)) return false;
    value_ = std::move(value);
    filled_.store(true, std::memory_order_release);
    return true;
  }

  // Empty until filled; the filled value never changes, so copying it
  // after the acquire is safe without the lock.
  std::shared_ptr<T> get() const {
    if (!filled_.load(std::memory_order_acquire)) return nullptr;
    return value_;
  }

  bool is_filled() const { return filled_.load(std::memory_order_acquire); }

 private:
  std::mutex fill_mutex_;
  std::atomic<bool> filled_ = false;
  std::shared_ptr<T> value_;
};

}  // namespace tarvelix::telemetry

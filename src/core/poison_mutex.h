#pragma once
// A mutex around a value that becomes poisoned when a holder unwinds while
// holding it (a panic). Callers decide whether to use a poisoned value.

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace tarvelix::core {

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    std::unique_lock<std::mutex>& lock() { return lock_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // A poisoned lock: the guard is still handed over, for callers that use the
  // value anyway.
  struct Poisoned {
    Guard guard;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}

  std::expected<Guard, Poisoned> lock() {
    Guard guard(*this);
    if (poisoned_.load()) return std::unexpected(Poisoned{std::move(guard)});
    return guard;
  }

  // Takes the lock whether or not it is poisoned.
  Guard lock_ignoring_poison() { return Guard(*this); }

  bool is_poisoned() const { return poisoned_.load(); }
  void poison_for_test() {
    std::lock_guard g(mutex_);
    poisoned_.store(true);
  }

 private:
  std::mutex mutex_;
  // Atomic: is_poisoned() reads it without the lock.
  std::atomic<bool> poisoned_ = false;
  T value_{};
};

}  // namespace tarvelix::core

#pragma once
// A lock whose waiters are served first come, first served (a ticket lock),
// held for as long as the returned guard lives. acquire() waits without a
// time limit; acquire_until() gives up at a deadline of a Clock, and its
// turn passes to the next in line.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

#include "platform/clock.h"

namespace tarvelix::usb {

class FifoLock {
 public:
  class Held {
   public:
    Held(Held&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (owner_) owner_->release();
    }

   private:
    friend class FifoLock;
    explicit Held(FifoLock& owner) : owner_(&owner) {}
    FifoLock* owner_;
  };

  Held acquire();
  // Nothing when `clock` reaches `deadline` before the turn comes.
  std::optional<Held> acquire_until(platform::Clock& clock, platform::SteadyTime deadline);
  // How many callers hold or wait for the lock (for tests that must know a
  // caller queued up).
  std::uint64_t queued() const;

 private:
  void release();

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  // Tickets whose holders stopped waiting; skipped when their turn comes.
  std::set<std::uint64_t> given_up_;
};

}  // namespace tarvelix::usb

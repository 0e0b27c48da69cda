/*
 * Callers draw numbered tickets and sleep until serving_ reaches theirs, so turns follow arrival
 * order. The counters and given_up_ change only under mutex_, and dropping a Held calls release(),
 * which wakes the next in line.
 */
#include "usb/fifo_lock.h"

namespace tarvelix::usb {

FifoLock::Held FifoLock::acquire() {
  std::unique_lock lock(mutex_);
  const auto ticket = next_ticket_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
  return Held(*this);
}

std::optional<FifoLock::Held> FifoLock::acquire_until(platform::Clock& clock, platform::SteadyTime deadline) {
  std::unique_lock lock(mutex_);
  const auto ticket = next_ticket_++;
  if (clock.wait_until(turn_, lock, deadline, [&] { return serving_ == ticket; })) return Held(*this);
  given_up_.insert(ticket);
  return std::nullopt;
}

std::uint64_t FifoLock::queued() const {
  std::lock_guard lock(mutex_);
  return next_ticket_ - serving_ - given_up_.size();
}

void FifoLock::release() {
  {
    std::lock_guard lock(mutex_);
    // With serving_ 3 and tickets 4 and 5 given up, this ends at 6.
    ++serving_;
    while (given_up_.erase(serving_) != 0) ++serving_;
  }
  // All are woken, since a single wake could reach a waiter whose ticket is not up.
  turn_.notify_all();
}

}  // namespace tarvelix::usb

#include "usb/fifo_lock.h"

namespace tarvelix::usb {

FifoLock::Held FifoLock::acquire() {
  std::unique_lock lock(mutex_);
  const auto ticket = next_ticket_++;
  turn_.wait(lock, [&] { return serving_ == ticket; });
  return Held(*this);
}

std::uint64_t FifoLock::queued() const {
  std::lock_guard lock(mutex_);
  return next_ticket_ - serving_;
}

void FifoLock::release() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  turn_.notify_all();
}

}  // namespace tarvelix::usb

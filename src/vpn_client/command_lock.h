#pragma once
// The one lock of the VPN client commands: holding it is the right to run an
// operation, so at most one runs at any time. Work that ends abnormally while
// holding it poisons it for the life of the process; every later holder
// warns and goes on as if it were sound. No time limit, no fairness.

#include <string_view>
#include <utility>
#include <variant>

#include "core/poison_mutex.h"
#include "telemetry/telemetry.h"

namespace tarvelix::vpn_client {

class CommandLock {
 public:
  // The warnings go to `telemetry`.
  explicit CommandLock(telemetry::Telemetry& telemetry) : telemetry_(telemetry) {}

  // Runs `work` while holding the lock, waiting as long as it takes.
  template <class Work>
  auto hold(std::string_view operation, Work&& work) {
    auto taken = mutex_.lock();
    if (!taken) warn_poisoned(operation);
    // Released while unwinding, the guard poisons the lock.
    auto guard = taken ? std::move(*taken) : std::move(taken.error().guard);
    return std::forward<Work>(work)();
  }

  bool is_poisoned() const { return mutex_.is_poisoned(); }

 private:
  void warn_poisoned(std::string_view operation);

  telemetry::Telemetry& telemetry_;
  core::PoisonMutex<std::monostate> mutex_;
};

}  // namespace tarvelix::vpn_client

#pragma once
// The USB sharing SDK's state: the loaded library and the two enumeration
// handles, behind the lock that only worker operations take, for the whole
// of an operation; and the runner every SDK command goes through. Made once
// by the set-up hook, in its zero state, and kept for the life of the
// process.

#include <cstdint>
#include <memory>

#include "core/poison_mutex.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "usb/ung_runner.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::usb {

struct UngSdk {
  // None loaded: both handles are then 0.
  std::unique_ptr<platform::DynamicLibrary> library;
  // Opaque SDK handles, 0 = none: stored, compared with 0, printed and
  // passed back, never interpreted.
  std::uint64_t server_handle = 0;  // local device enumeration
  std::uint64_t remote_handle = 0;  // remote device enumeration
};

struct UngState {
  UngState(std::shared_ptr<platform::DynamicLibraries> libraries, std::shared_ptr<platform::Clock> clock)
      : libraries(std::move(libraries)), clock(std::move(clock)), runner(this->clock) {}

  // A worker that panicked under the lock left the restart flag set, so no
  // later worker gets here: a poisoned lock is taken like any other.
  core::PoisonMutex<UngSdk>::Guard lock_sdk() { return sdk.lock_ignoring_poison(); }

  const std::shared_ptr<platform::DynamicLibraries> libraries;
  // Times the waits for workers and the SDK calls of the diagnostics.
  const std::shared_ptr<platform::Clock> clock;
  UngRunner runner;
  core::PoisonMutex<UngSdk> sdk;
};

// The zero state over the platform's loader and clock.
std::shared_ptr<UngState> make_ung_state(const platform::Platform& platform);

}  // namespace tarvelix::usb

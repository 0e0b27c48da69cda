#pragma once
// How other threads wake the upload worker and learn that a cycle ended.

#include <condition_variable>
#include <cstdint>
#include <stop_token>

#include "core/poison_mutex.h"

namespace tarvelix::telemetry {

struct UploadSignalState {
  bool upload_requested = false;
  std::uint64_t completed_cycles = 0;
  // Set by request_stop(), when the owning Telemetry stops.
  bool stopping = false;
};

struct UploadSignal {
  core::PoisonMutex<UploadSignalState> state;
  std::condition_variable changed;
  // Cuts the worker's request in flight.
  std::stop_source stop;

  // Ends the worker at once, a request in flight included.
  void request_stop() {
    {
      auto guard = state.lock_ignoring_poison();
      guard->stopping = true;
      changed.notify_all();
    }
    stop.request_stop();
  }
};

}  // namespace tarvelix::telemetry

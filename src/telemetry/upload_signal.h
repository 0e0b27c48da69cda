#pragma once
// How other threads wake the upload worker and learn that a cycle ended.

#include <condition_variable>
#include <cstdint>

#include "core/poison_mutex.h"

namespace tarvelix::telemetry {

struct UploadSignalState {
  bool upload_requested = false;
  std::uint64_t completed_cycles = 0;
  // Set when the owning Telemetry stops; ends the worker, a request in flight
  // included.
  bool stopping = false;
};

struct UploadSignal {
  core::PoisonMutex<UploadSignalState> state;
  std::condition_variable changed;
};

}  // namespace tarvelix::telemetry

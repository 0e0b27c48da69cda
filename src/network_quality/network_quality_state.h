#pragma once
// The single-probe slot: at most one measurement runs at a time, and a
// cancellation reaches the running one through it.

#include <expected>
#include <memory>

#include "core/poison_mutex.h"
#include "network_quality/probe_error.h"
#include "network_quality/probe_progress.h"

namespace tarvelix::network_quality {

// Managed state, registered once with an empty handle. The weak handle does
// not keep the flag alive: the slot frees itself when the run drops its flag.
struct NetworkQualityState {
  core::PoisonMutex<std::weak_ptr<CancelFlag>> latest;
};

// The busy guard: a new flag for a new measurement, or busy / state_failed.
std::expected<std::shared_ptr<CancelFlag>, ProbeError> begin_network_detection(NetworkQualityState& state);

// true when a running measurement was asked to stop, false when none runs.
std::expected<bool, ProbeError> cancel(NetworkQualityState& state);

}  // namespace tarvelix::network_quality

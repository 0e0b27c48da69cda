#pragma once
// The measuring phase of a run: batches on their schedule, the receive loop
// with its deadlines, progress and cancellation.

#include <chrono>
#include <cstdint>
#include <expected>

#include "network_quality/probe_counters.h"
#include "network_quality/probe_error.h"
#include "network_quality/probe_key.h"
#include "network_quality/probe_progress.h"
#include "platform/clock.h"
#include "platform/sockets/udp_socket.h"

namespace tarvelix::network_quality {

// Limits are the caller's to check; the loop takes them as given.
struct MeasurementPlan {
  std::uint32_t count = 0;
  std::uint32_t batch_size = 0;
  std::chrono::milliseconds batch_wait{};
  std::chrono::milliseconds response_wait{};
  SteadyInstant round_deadline{};
};

struct Measurement {
  ProbeCounters counters;
  bool deadline_hit = false;
};

// Longest blocking wait, so that cancellation and deadlines are noticed soon.
inline constexpr std::chrono::milliseconds kLongestWait{20};

// Sends the opening progress message, measures, then sends the closing one.
std::expected<Measurement, ProbeError> measure(platform::UdpSocket& socket, const MeasurementPlan& plan,
                                               const ProbeKey& key, CancelFlag& cancel, const ProgressSink& progress,
                                               platform::Clock& clock);

}  // namespace tarvelix::network_quality

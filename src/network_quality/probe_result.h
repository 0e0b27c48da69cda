/*
 * Declares the result as plain data, with optionals for figures that not every run can give. The
 * build step takes the counters and the way the run ended, and a separate step writes the JSON.
 */
#pragma once
// The outcome of one measurement: counts, loss, round-trip statistics, jitter.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "network_quality/options.h"
#include "network_quality/probe_counters.h"
#include "platform/sockets/socket_address.h"

namespace tarvelix::network_quality {

enum class Status { completed, no_response, cancelled, timed_out };

std::string_view status_text(Status status);

struct RttSummary {
  double minMs = 0;
  double avgMs = 0;
  double maxMs = 0;
  double p50Ms = 0;
  double p95Ms = 0;
};

struct NetworkQualityResult {
  Status status = Status::no_response;
  std::string remoteAddress;
  std::string localAddress;
  std::uint32_t sent = 0;
  std::uint32_t received = 0;
  // This and lossPercent are set only when the status is completed.
  std::optional<std::uint32_t> lostPackets;
  std::optional<double> lossPercent;
  // Present as soon as one probe was answered, so cancelled and timed-out runs can have it too.
  std::optional<RttSummary> rtt;
  // Needs two answered probes.
  std::optional<double> jitterMs;
  std::uint32_t duplicatePackets = 0;
  std::uint32_t latePackets = 0;
  std::uint32_t invalidPackets = 0;
  std::uint32_t authenticationFailures = 0;
  std::uint64_t durationMs = 0;
  // Copies the deadline flag, so it can be true while the status says cancelled.
  bool abortedEarly = false;
  Options options;
};

// Both flags may be set; cancelled then decides the status.
struct RunEnding {
  bool cancelled = false;
  bool deadline_hit = false;  // the loop ended at the round deadline
};

NetworkQualityResult build_probe_result(ProbeCounters counters, RunEnding ending, const platform::SocketAddress& target,
                                        const platform::SocketAddress& local, std::chrono::nanoseconds elapsed,
                                        Options options);

// The page's answer: keys in declared order, absent values as null.
core::Json network_quality_result_to_json(const NetworkQualityResult& result);

}  // namespace tarvelix::network_quality

/*
 * Turns the raw counters of a finished run into the result the page receives, and that result into
 * JSON. Round-trip times are gathered from the answered records in send order; jitter needs that
 * order, while the summary sorts its samples. Figures that cannot be given stay empty and become
 * null.
 */
#include "network_quality/probe_result.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "network_quality/options_validation.h"

namespace tarvelix::network_quality {
namespace {

// The first match wins: a cancelled run is reported as cancelled even if it also hit the deadline,
// and a run cut off by the deadline is timed_out even with no replies.
Status decide_status(RunEnding ending, std::uint32_t received) {
  if (ending.cancelled) return Status::cancelled;
  if (ending.deadline_hit) return Status::timed_out;
  if (received == 0) return Status::no_response;
  return Status::completed;
}

// Nearest rank: the sample at index ceil(percent * n / 100) - 1.
double nearest_rank(const std::vector<double>& sorted, std::size_t percent) {
  // Adding 99 rounds the division up. For 20 samples and 95 percent, (1900 + 99) / 100 - 1 gives
  // index 18. The vector must not be empty, or the index would wrap below zero.
  return sorted[(percent * sorted.size() + 99) / 100 - 1];
}

RttSummary summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const double sum = std::accumulate(samples.begin(), samples.end(), 0.0);
  return RttSummary{samples.front(), sum / static_cast<double>(samples.size()), samples.back(),
                    nearest_rank(samples, 50), nearest_rank(samples, 95)};
}

// Mean absolute difference of consecutive samples, in send order.
double jitter(const std::vector<double>& samples) {
  // Samples of 10, 14 and 11 ms give (4 + 3) / 2 = 3.5 ms. At least two samples are needed, or the
  // divisor is zero. Unanswered probes are absent, so neighbours here may have had a gap between
  // them.
  double sum = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) sum += std::fabs(samples[i] - samples[i - 1]);
  return sum / static_cast<double>(samples.size() - 1);
}

template <class T>
core::Json or_null(const std::optional<T>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

std::string_view status_text(Status status) {
  switch (status) {
    case Status::completed: return "completed";
    case Status::no_response: return "no_response";
    case Status::cancelled: return "cancelled";
    case Status::timed_out: return "timed_out";
  }
  // Reached only by a value outside the enumerators.
  return "no_response";
}

NetworkQualityResult build_probe_result(ProbeCounters counters, RunEnding ending, const platform::SocketAddress& target,
                                        const platform::SocketAddress& local, std::chrono::nanoseconds elapsed,
                                        Options options) {
  NetworkQualityResult result;
  result.sent = static_cast<std::uint32_t>(counters.records.size());
  result.received = counters.received;
  result.status = decide_status(ending, counters.received);
  // Loss is given for completed runs only, since a run cut short may have had replies still on
  // their way. Completed implies at least one reply, so sent is not zero; 10 sent and 9 received
  // give 1 lost and 10.0 percent.
  if (result.status == Status::completed) {
    result.lostPackets = result.sent - result.received;
    result.lossPercent = static_cast<double>(*result.lostPackets) * 100.0 / static_cast<double>(result.sent);
  }

  std::vector<double> samples;
  samples.reserve(counters.received);
  for (const auto& record : counters.records) {
    if (record.answered) samples.push_back(record.round_trip_ms);
  }
  // Jitter comes first, because the next line moves the samples away to be sorted.
  if (samples.size() >= 2) result.jitterMs = jitter(samples);
  if (!samples.empty()) result.rtt = summarise(std::move(samples));

  result.remoteAddress = target.to_text();
  result.localAddress = local.to_text();
  result.duplicatePackets = counters.duplicatePackets;
  result.latePackets = counters.latePackets;
  result.invalidPackets = counters.invalidPackets;
  result.authenticationFailures = counters.authenticationFailures;
  // Cut to whole milliseconds: 1,999,999 ns becomes 1.
  result.durationMs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  result.abortedEarly = ending.deadline_hit;
  result.options = std::move(options);
  return result;
}

core::Json network_quality_result_to_json(const NetworkQualityResult& r) {
  core::Json json = core::Json::object();
  json["status"] = status_text(r.status);
  json["remoteAddress"] = r.remoteAddress;
  json["localAddress"] = r.localAddress;
  json["sent"] = r.sent;
  json["received"] = r.received;
  json["lostPackets"] = or_null(r.lostPackets);
  json["lossPercent"] = or_null(r.lossPercent);
  if (r.rtt) {
    core::Json rtt = core::Json::object();
    rtt["minMs"] = r.rtt->minMs;
    rtt["avgMs"] = r.rtt->avgMs;
    rtt["maxMs"] = r.rtt->maxMs;
    rtt["p50Ms"] = r.rtt->p50Ms;
    rtt["p95Ms"] = r.rtt->p95Ms;
    json["rtt"] = std::move(rtt);
  } else {
    json["rtt"] = nullptr;
  }
  json["jitterMs"] = or_null(r.jitterMs);
  json["duplicatePackets"] = r.duplicatePackets;
  json["latePackets"] = r.latePackets;
  json["invalidPackets"] = r.invalidPackets;
  json["authenticationFailures"] = r.authenticationFailures;
  json["durationMs"] = r.durationMs;
  json["abortedEarly"] = r.abortedEarly;
  json["options"] = options_to_json(r.options);
  return json;
}

}  // namespace tarvelix::network_quality

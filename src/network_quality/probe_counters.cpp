/*
 * Classifies each reflected datagram against the records of sent probes and updates the counters.
 * The checks run from the cheapest and most general to the most specific, and the first that fails
 * decides the count. Only a datagram that passes them all changes a record or the response
 * deadline.
 */
#include "network_quality/probe_counters.h"

#include <algorithm>
#include <limits>

#include "network_quality/stamp_packet.h"

namespace tarvelix::network_quality {
namespace {

// Stops at the maximum instead of wrapping to 0.
void count(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

// Compares every byte so the time taken does not reveal where a forgery differs.
bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::uint8_t difference = 0;
  // Runs over the length of a, so b must hold at least as many bytes.
  for (std::size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

double to_milliseconds(std::chrono::nanoseconds elapsed) {
  using namespace std::chrono;
  const auto whole = duration_cast<seconds>(elapsed);
  const auto nanos = (elapsed - whole).count();
  return (static_cast<double>(whole.count()) + static_cast<double>(nanos) / 1e9) * 1000.0;
}

}  // namespace

void handle_reflected_packet(ProbeCounters& counters, std::span<const std::uint8_t> datagram,
                             std::span<const std::uint8_t> key, SteadyInstant received_at,
                             std::chrono::milliseconds response_wait, SteadyInstant round_deadline) {
  if (datagram.size() != kStampPacketSize) return count(counters.invalidPackets);

  // The MAC comes before any field is read, so an unauthenticated datagram cannot select a record.
  // A mismatch raises two counters, which makes authenticationFailures a subset of invalidPackets.
  const auto expected_mac = stamp_hmac(datagram, key);
  if (!equal_in_constant_time(expected_mac, datagram.subspan(kStampHmacOffset, kStampHmacSize))) {
    count(counters.invalidPackets);
    return count(counters.authenticationFailures);
  }

  const std::uint32_t sequence = read_be32(datagram, kReflectedSenderSequenceOffset);
  if (sequence >= counters.records.size()) return count(counters.invalidPackets);
  SentProbe& record = counters.records[sequence];
  // The echoed timestamp must be the one sent under this sequence number; a matching number alone
  // is not enough.
  if (read_be64(datagram, kReflectedSenderTimestampOffset) != record.timestamp) {
    return count(counters.invalidPackets);
  }
  const auto error_estimate = static_cast<std::uint16_t>(datagram[kReflectedSenderErrorEstimateOffset] << 8 |
                                                         datagram[kReflectedSenderErrorEstimateOffset + 1]);
  if (error_estimate != kStampErrorEstimate) return count(counters.invalidPackets);
  // Tested before lateness, so a second copy counts as a duplicate even after the deadline.
  if (record.answered) return count(counters.duplicatePackets);

  const SteadyInstant deadline =
      counters.responses_deadline ? std::min(*counters.responses_deadline, round_deadline) : round_deadline;
  // Arrival exactly at the deadline is late. The record stays unanswered.
  if (received_at >= deadline) return count(counters.latePackets);

  record.answered = true;
  record.round_trip_ms = to_milliseconds(std::max(received_at - record.send_instant, SteadyInstant::duration::zero()));
  ++counters.received;
  if (counters.responses_deadline) {
    // With a wait of 500 ms and the round ending at 12.0 s, a reply at 10.0 s moves the deadline
    // to 10.5 s, and one at 11.8 s moves it to 12.0 s.
    counters.responses_deadline = std::min(round_deadline, received_at + response_wait);
  }
}

}  // namespace tarvelix::network_quality

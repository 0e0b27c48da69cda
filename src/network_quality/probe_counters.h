#pragma once
// What one run knows about the packets it sent and the datagrams it got back,
// and the check that classifies each received datagram.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvelix::network_quality {

using SteadyInstant = std::chrono::steady_clock::time_point;

struct SentProbe {
  bool answered = false;
  double round_trip_ms = 0.0;
  SteadyInstant send_instant{};
  std::uint64_t timestamp = 0;  // the NTP timestamp written into the packet
};

struct ProbeCounters {
  std::vector<SentProbe> records;                   // index = sequence number
  std::optional<SteadyInstant> responses_deadline;  // set once the last packet is sent
  std::uint32_t received = 0;
  std::uint32_t duplicatePackets = 0;
  std::uint32_t latePackets = 0;
  std::uint32_t invalidPackets = 0;
  std::uint32_t authenticationFailures = 0;
};

// Counts `datagram` as valid, duplicate, late or invalid. A valid reflection
// answers its record and, once the responses deadline is set, renews it by
// `response_wait` (never beyond `round_deadline`). Never fails, never allocates.
void handle_reflected_packet(ProbeCounters& counters, std::span<const std::uint8_t> datagram,
                             std::span<const std::uint8_t> key, SteadyInstant received_at,
                             std::chrono::milliseconds response_wait, SteadyInstant round_deadline);

}  // namespace tarvelix::network_quality

/*
 * Runs one loop over one UDP socket. A turn checks the end conditions, sends a batch if one is
 * due, then blocks briefly for at most one datagram. The records vector ties sending and receiving
 * together: its size is both the number sent and the next sequence number, and a reply is matched
 * by that index. Sending the last packet starts the response deadline, which valid replies then
 * push back. Cancellation ends the loop without an error, so the caller has to read the flag to
 * tell it from a normal finish.
 */
#include "network_quality/measurement.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "network_quality/stamp_packet.h"

namespace tarvelix::network_quality {
namespace {

using std::chrono::milliseconds;

// Holds the largest UDP payload, so an oversized datagram is not cut to a length that could pass
// the size check.
constexpr std::size_t kReceiveBufferSize = 65'535;

SteadyInstant::duration time_left(SteadyInstant now, SteadyInstant until) {
  return std::max(until - now, SteadyInstant::duration::zero());
}

class MeasurementLoop {
 public:
  MeasurementLoop(platform::UdpSocket& socket, const MeasurementPlan& plan, const ProbeKey& key, CancelFlag& cancel,
                  const ProgressSink& progress, platform::Clock& clock)
      : socket_(socket),
        plan_(plan),
        key_(key),
        cancel_(cancel),
        progress_(progress),
        clock_(clock),
        buffer_(kReceiveBufferSize, 0) {
    counters_.records.reserve(plan.count);
  }

  std::expected<Measurement, ProbeError> run() {
    SteadyInstant next_batch = clock_.steady_now();
    report();
    bool deadline_hit = false;
    while (!cancel_.load()) {
      if (sent() == plan_.count && counters_.received == plan_.count) break;
      const SteadyInstant now = clock_.steady_now();
      const SteadyInstant deadline = counters_.responses_deadline.value_or(plan_.round_deadline);
      if (now >= deadline) {
        // Also true when the response deadline was capped at the round deadline, since the two are
        // then equal.
        deadline_hit = deadline == plan_.round_deadline;
        break;
      }
      if (sent() < plan_.count && now >= next_batch) {
        if (auto batch = send_batch(); !batch) return std::unexpected(std::move(batch.error()));
        // Counted from the end of the batch, so a slow batch delays the next one instead of being
        // followed at once by it.
        next_batch = clock_.steady_now() + plan_.batch_wait;
        if (sent() == plan_.count) {
          counters_.responses_deadline = std::min(plan_.round_deadline, clock_.steady_now() + plan_.response_wait);
        }
      }
      if (sent() == plan_.count && counters_.received == plan_.count) break;
      if (auto received = receive_one(receive_wait(next_batch)); !received) {
        return std::unexpected(std::move(received.error()));
      }
    }
    report();
    // The counters are moved out here, so run() works once per object and the closing report has
    // to come first.
    return Measurement{std::move(counters_), deadline_hit};
  }

 private:
  std::uint32_t sent() const { return static_cast<std::uint32_t>(counters_.records.size()); }

  void report() { send_probe_progress(progress_, cancel_, {plan_.count, sent(), counters_.received}); }

  std::expected<void, ProbeError> send_batch() {
    const std::uint32_t batch_end = std::min(sent() + plan_.batch_size, plan_.count);
    while (sent() < batch_end && !cancel_.load()) {
      if (clock_.steady_now() >= plan_.round_deadline) break;
      const auto timestamp = to_ntp_timestamp(clock_.wall_now());
      if (!timestamp) return std::unexpected(timestamp.error());
      const StampPacket packet = build_stamp_test_packet(sent(), *timestamp, key_.bytes());
      // Taken after the packet is built, so the round trip does not include the time spent
      // building it.
      const SteadyInstant send_instant = clock_.steady_now();
      const auto written = socket_.send(packet);
      if (!written) return std::unexpected(probe_error_from_io(error_code::kSendFailed, written.error()));
      if (*written != kStampPacketSize)
        return std::unexpected(ProbeError{error_code::kSendFailed, "Incomplete UDP send"});
      // Recorded only after a complete send: a record's index must equal the sequence number in
      // its packet.
      counters_.records.push_back(SentProbe{false, 0.0, send_instant, *timestamp});
      report();
    }
    return {};
  }

  // Blocks no longer than the nearest event. If the next batch is due in 3.2 ms and everything
  // else is further off, the wait is rounded up to 4 ms, because waking early would only cost
  // another turn.
  milliseconds receive_wait(SteadyInstant next_batch) const {
    const SteadyInstant now = clock_.steady_now();
    SteadyInstant::duration wait =
        std::min<SteadyInstant::duration>(time_left(now, plan_.round_deadline), kLongestWait);
    if (sent() < plan_.count) wait = std::min(wait, time_left(now, next_batch));
    if (counters_.responses_deadline) wait = std::min(wait, time_left(now, *counters_.responses_deadline));
    // Never zero: a zero timeout would mean "wait forever" to the socket.
    return std::max(std::chrono::ceil<milliseconds>(wait), milliseconds(1));
  }

  std::expected<void, ProbeError> receive_one(milliseconds wait) {
    if (auto set = socket_.set_receive_timeout(wait); !set) {
      return std::unexpected(probe_error_from_io(error_code::kSocketFailed, set.error()));
    }
    const auto length = socket_.receive(buffer_);
    if (!length) {
      // A wait that ran out is the normal idle case; the loop goes on to check its deadlines and
      // the flag again.
      if (platform::is_receive_wait_over(length.error())) return {};
      return std::unexpected(probe_error_from_io(error_code::kReceiveFailed, length.error()));
    }
    // Read before the packet is checked, so the HMAC work does not count as travel time.
    const SteadyInstant received_at = clock_.steady_now();
    const std::uint32_t before = counters_.received;
    handle_reflected_packet(counters_, std::span<const std::uint8_t>(buffer_.data(), *length), key_.bytes(),
                            received_at, plan_.response_wait, plan_.round_deadline);
    if (counters_.received != before) report();
    return {};
  }

  platform::UdpSocket& socket_;
  const MeasurementPlan& plan_;
  const ProbeKey& key_;
  CancelFlag& cancel_;
  const ProgressSink& progress_;
  platform::Clock& clock_;
  std::vector<std::uint8_t> buffer_;
  ProbeCounters counters_;
};

}  // namespace

std::expected<Measurement, ProbeError> measure(platform::UdpSocket& socket, const MeasurementPlan& plan,
                                               const ProbeKey& key, CancelFlag& cancel, const ProgressSink& progress,
                                               platform::Clock& clock) {
  return MeasurementLoop(socket, plan, key, cancel, progress, clock).run();
}

}  // namespace tarvelix::network_quality

// Send-schedule accuracy of the measuring loop: 1,000 one-packet batches at
// the shortest batch wait (10 ms) to a loopback port. Each batch is due one
// batch wait after the end of the previous one; the lateness of a send is
// its instant minus (previous send instant + 10 ms), which also counts the
// few microseconds of the previous send call itself.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "network_quality/measurement.h"

namespace {

using namespace std::chrono;
using namespace tarvelix::network_quality;

// A bound loopback socket nobody reads: datagrams are accepted, never answered.
struct SinkSocket {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  tarvelix::platform::SocketAddress address;
  SinkSocket() {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    address = *tarvelix::platform::SocketAddress::from_native(reinterpret_cast<sockaddr*>(&local), length);
  }
  ~SinkSocket() { ::close(fd); }
};

double percentile(std::vector<double> sorted, double p) {
  std::sort(sorted.begin(), sorted.end());
  return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

void BM_SendScheduleSpread(benchmark::State& state) {
  constexpr std::uint32_t kPackets = 1000;
  constexpr milliseconds kBatchWait{10};
  const std::vector<std::uint8_t> key_bytes(32, 0x11);
  const ProbeKey key(key_bytes);
  const ProgressSink progress = [](const tarvelix::core::Json&) { return std::expected<void, std::string>{}; };
  const auto clock = tarvelix::platform::make_system_clock();
  std::vector<double> lateness_us;

  for (auto _ : state) {
    SinkSocket sink;
    auto socket = tarvelix::platform::UdpSocket::bind_wildcard(AF_INET);
    if (!socket || !socket->connect(sink.address)) {
      state.SkipWithError("loopback socket unavailable");
      return;
    }
    CancelFlag cancel{false};
    const MeasurementPlan plan{kPackets, 1, kBatchWait, milliseconds(100), steady_clock::now() + seconds(60)};
    const auto measurement = measure(*socket, plan, key, cancel, progress, *clock);
    if (!measurement || measurement->counters.records.size() != kPackets) {
      state.SkipWithError("measurement did not send every packet");
      return;
    }
    const auto& records = measurement->counters.records;
    for (std::size_t i = 1; i < records.size(); ++i) {
      const auto due = records[i - 1].send_instant + kBatchWait;
      lateness_us.push_back(duration<double, std::micro>(records[i].send_instant - due).count());
    }
  }
  state.counters["median_us"] = percentile(lateness_us, 0.50);
  state.counters["p99_us"] = percentile(lateness_us, 0.99);
  state.counters["max_us"] = percentile(lateness_us, 1.0);
  state.counters["min_us"] = percentile(lateness_us, 0.0);
}
BENCHMARK(BM_SendScheduleSpread)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

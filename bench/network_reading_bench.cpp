// Reading the adapters and the IPv4 routes through the Linux IP Helper
// against running `ip -j link show` and `ip -j route show` for the same
// facts. Run it in a network namespace of its own (see README.md).

#include <benchmark/benchmark.h>

#include <cstdio>

#include "platform/linux/linux_ip_helper.h"

namespace {

using namespace tarvelix::platform;

const LinuxAdapterSource source{.machine_id = "0123456789abcdef0123456789abcdef"};

void BM_IpHelperAdapters(benchmark::State& state) {
  const auto ip_helper = make_linux_ip_helper(source);
  for (auto _ : state) benchmark::DoNotOptimize(ip_helper->get_adapters_addresses(15000));
}
BENCHMARK(BM_IpHelperAdapters);

void BM_IpHelperRoutes(benchmark::State& state) {
  const auto ip_helper = make_linux_ip_helper(source);
  for (auto _ : state) benchmark::DoNotOptimize(ip_helper->get_ipv4_forward_table());
}
BENCHMARK(BM_IpHelperRoutes);

// The whole output of a fixed command line.
void run_command(benchmark::State& state, const char* command) {
  for (auto _ : state) {
    FILE* pipe = ::popen(command, "r");
    if (!pipe) {
      state.SkipWithError("popen failed");
      return;
    }
    char buffer[4096];
    std::size_t total = 0;
    while (const auto read = std::fread(buffer, 1, sizeof buffer, pipe)) total += read;
    ::pclose(pipe);
    benchmark::DoNotOptimize(total);
  }
}

void BM_IpJsonLinkShow(benchmark::State& state) { run_command(state, "ip -j link show"); }
BENCHMARK(BM_IpJsonLinkShow);

void BM_IpJsonRouteShow(benchmark::State& state) { run_command(state, "ip -j route show"); }
BENCHMARK(BM_IpJsonRouteShow);

}  // namespace

BENCHMARK_MAIN();

// `native_service_create` through the in-process host with the stand-ins kept
// in a real machine file (the host's own way: every change of a service and
// of its registry key replaced atomically and flushed), on a file that
// already holds 200 services. Each iteration creates one new service, so the
// file grows by one service and its key per iteration. CPU time is the
// process's, the command's worker threads included.

#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "support/host_harness.h"

namespace {

using tarvelix::core::Json;
using tarvelix::test_support::Host;
using tarvelix::test_support::HostOptions;

constexpr int kServicesBefore = 200;

Json create(int number) {
  const std::string name = "Bench" + std::to_string(number);
  return {{"name", name}, {"binPath", "C:\\Bench\\" + name + ".exe"}, {"displayName", name}};
}

void BM_ServiceCreate(benchmark::State& state) {
  HostOptions options;
  options.machine_file = Json::object();
  Host host(std::move(options));
  for (int i = 0; i < kServicesBefore; ++i) {
    if (!host.call("native_service_create", create(i)).contains("ok")) {
      state.SkipWithError("seeding the machine file failed");
      return;
    }
  }
  int next = kServicesBefore;
  for (auto _ : state) {
    if (!host.call("native_service_create", create(next++)).contains("ok")) {
      state.SkipWithError("a create failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceCreate)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();

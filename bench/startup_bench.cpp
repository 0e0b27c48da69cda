// Start of the headless host to its event loop's ready state: a call sent at
// once is answered only after the loop runs, so the time to its answer is
// the start-up time as the page sees it.

#include <benchmark/benchmark.h>

#include "e2e/host_process.h"

namespace {

using tarvelix::e2e::build_file;
using tarvelix::e2e::HostFolders;
using tarvelix::e2e::HostProcess;

void BM_StartToReady(benchmark::State& state) {
  HostFolders folders("startup-bench");
  for (auto _ : state) {
    HostProcess host(build_file("tarvelix-technician-test"), folders);
    host.send(R"({"id":1,"cmd":"is_debug_build","args":{}})");
    if (!host.answer(1)) state.SkipWithError("the host did not answer");
    state.PauseTiming();
    host.send(R"({"exit":true})");
    host.wait_exit();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToReady)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

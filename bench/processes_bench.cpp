// The process snapshot (every /proc entry: its stat line and its exe link)
// against `ps -e -o pid=,ppid=,comm=` run as a child in the same run, the
// nearest ready-made listing of the same three facts; and the cost of
// starting a program at all, which is part of the ps figure.

#include <benchmark/benchmark.h>

#include "platform/linux/linux_processes.h"
#include "platform/processes.h"

namespace {

using tarvelix::platform::make_linux_processes;
using tarvelix::platform::RunRequest;

void BM_Snapshot(benchmark::State& state) {
  const auto processes = make_linux_processes();
  std::size_t count = 0;
  for (auto _ : state) {
    const auto snapshot = processes->snapshot();
    if (!snapshot) state.SkipWithError("snapshot failed");
    count = snapshot ? snapshot->size() : 0;
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["processes"] = static_cast<double>(count);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

void run_each_iteration(benchmark::State& state, const RunRequest& request) {
  const auto processes = make_linux_processes();
  for (auto _ : state) {
    const auto result = processes->run(request);
    if (!result || result->exit_code != 0) state.SkipWithError("the program failed");
    benchmark::DoNotOptimize(result);
  }
}

void BM_PsListing(benchmark::State& state) {
  run_each_iteration(state, {.program = "/usr/bin/ps", .arguments = {"-e", "-o", "pid=,ppid=,comm="}});
}
BENCHMARK(BM_PsListing)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RunTrue(benchmark::State& state) { run_each_iteration(state, {.program = "/bin/true"}); }
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

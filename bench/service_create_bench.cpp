// `native_service_create` and `native_service_query` through the in-process
// host with the stand-ins kept in a real machine file (the host's own way:
// every change of a service and of its registry key replaced atomically and
// flushed), on a file that already holds 200 or 2,000 services and their
// keys. Each create iteration creates one new service, so the file grows by
// one service and its key per iteration; each query iteration reads the
// status of one of the services. CPU time is the process's, the command's
// worker threads included.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/standin/registry_standin.h"
#include "platform/standin/service_manager_standin.h"
#include "support/host_harness.h"

namespace {

using tarvelix::core::Json;
using tarvelix::test_support::Host;
using tarvelix::test_support::HostOptions;
namespace platform = tarvelix::platform;

std::string bench_name(int number) { return "Bench" + std::to_string(number); }

Json create(int number) {
  const std::string name = bench_name(number);
  return {{"name", name}, {"binPath", "C:\\Bench\\" + name + ".exe"}, {"displayName", name}};
}

// A machine file holding `count` services as the create command leaves them,
// made by the stand-ins in memory (quicker than creating them through the file).
Json machine_file_with(int count) {
  auto registry = std::make_shared<platform::standin::RegistryStandin>();
  platform::standin::ServiceManagerStandin services(registry);
  auto manager = services.connect(platform::manager_access::create_service);
  for (int i = 0; i < count; ++i) {
    const std::string name = bench_name(i);
    const platform::ServiceConfig config{.service_type = 16,
                                         .start_type = 2,
                                         .error_control = 1,
                                         .binary_path = "C:\\Bench\\" + name + ".exe",
                                         .display_name = name};
    if (!manager || !(*manager)->create_service(name, config, platform::service_access::all)) return nullptr;
  }
  return {{"registry", registry->to_json()}, {"services", services.to_json()}};
}

// A host whose machine file holds `count` services, or null when it cannot be made.
std::unique_ptr<Host> host_with(int count, benchmark::State& state) {
  HostOptions options;
  options.machine_file = machine_file_with(count);
  if (options.machine_file->is_null()) {
    state.SkipWithError("seeding the machine file failed");
    return nullptr;
  }
  return std::make_unique<Host>(std::move(options));
}

void BM_ServiceCreate(benchmark::State& state) {
  const int before = static_cast<int>(state.range(0));
  const auto host = host_with(before, state);
  if (!host) return;
  int next = before;
  for (auto _ : state) {
    if (!host->call("native_service_create", create(next++)).contains("ok")) {
      state.SkipWithError("a create failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceCreate)
    ->Arg(200)
    ->Arg(2000)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_ServiceQuery(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto host = host_with(count, state);
  if (!host) return;
  int next = 0;
  for (auto _ : state) {
    const Json args = {{"name", bench_name(next++ % count)}};
    if (host->call("native_service_query", args)["ok"]["code"] != 0) {
      state.SkipWithError("a query failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceQuery)
    ->Arg(2000)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();

// `native_service_create` and `native_service_query` through the in-process
// host with the stand-ins kept in a real machine file (the host's own way:
// every change of a service and of its registry key replaced atomically and
// flushed), on a file that already holds 0 to 10,000 services and their
// keys. Each create iteration creates one new service, so the file grows by
// one service and its key per iteration; each query iteration reads the
// status of one of the services, on a file last written well before, or
// (QueryAfterCreate) right after a create of the host's own, which is not
// timed; or (QueryAfterOtherHostsCreate) right after a create by another
// host on the same file (its own machine file object and stand-ins, as a
// second run of the program has), not timed either. Beside them, in the same run, the durable replace (a temporary
// written and flushed, renamed, its folder flushed) of a file of the size
// the machine file has at that many services: what a create cannot do
// without. CPU time is the process's, the command's worker threads
// included.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/standin/machine_file.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/service_manager_standin.h"
#include "support/host_harness.h"
#include "support/temp_folder.h"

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

// Creates service `number` as the create command does.
bool create_in(platform::ServiceManagerConnection& manager, int number) {
  const std::string name = bench_name(number);
  const platform::ServiceConfig config{.service_type = 16,
                                       .start_type = 2,
                                       .error_control = 1,
                                       .binary_path = "C:\\Bench\\" + name + ".exe",
                                       .display_name = name};
  return manager.create_service(name, config, platform::service_access::all).has_value();
}

// A machine file holding `count` services as the create command leaves them,
// made by the stand-ins in memory (quicker than creating them through the file).
Json machine_file_with(int count) {
  auto registry = std::make_shared<platform::standin::RegistryStandin>();
  platform::standin::ServiceManagerStandin services(registry);
  auto manager = services.connect(platform::manager_access::create_service);
  for (int i = 0; i < count; ++i) {
    if (!manager || !create_in(**manager, i)) return nullptr;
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

bool created(Host& host, int number) { return host.call("native_service_create", create(number)).contains("ok"); }

bool queried(Host& host, int number) {
  return host.call("native_service_query", {{"name", bench_name(number)}})["ok"]["code"] == 0;
}

void BM_ServiceCreate(benchmark::State& state) {
  const int before = static_cast<int>(state.range(0));
  const auto host = host_with(before, state);
  if (!host) return;
  int next = before;
  for (auto _ : state) {
    if (!created(*host, next++)) {
      state.SkipWithError("a create failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DurableReplace(benchmark::State& state) {
  const int services = static_cast<int>(state.range(0));
  // The machine file as the host writes it, after one create.
  std::uintmax_t size = 0;
  {
    const auto host = host_with(services, state);
    if (!host) return;
    if (!created(*host, services)) {
      state.SkipWithError("a create failed");
      return;
    }
    size = std::filesystem::file_size(host->folder() / "machine.json");
  }
  const std::string text(size, 'x');
  const tarvelix::test_support::TempFolder folder;
  const auto path = folder.path() / "replaced.json";
  for (auto _ : state) {
    if (!platform::write_file_atomically(path, text)) {
      state.SkipWithError("a replace failed");
      return;
    }
  }
  state.counters["bytes"] = static_cast<double>(size);
}

void BM_ServiceQuery(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto host = host_with(count, state);
  if (!host) return;
  int next = 0;
  for (auto _ : state) {
    if (!queried(*host, next++ % count)) {
      state.SkipWithError("a query failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ServiceQueryAfterCreate(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto host = host_with(count, state);
  if (!host) return;
  int next = count;
  for (auto _ : state) {
    state.PauseTiming();
    const bool made = created(*host, next);
    state.ResumeTiming();
    if (!made || !queried(*host, next++)) {
      state.SkipWithError("a create or a query failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A second host on the machine file of `host`, which creates the services
// the query then asks about.
void BM_ServiceQueryAfterOtherHostsCreate(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto host = host_with(count, state);
  if (!host) return;
  auto file = platform::standin::MachineFile::open(host->folder() / "machine.json");
  auto registry = file ? platform::standin::RegistryStandin::open(*file) : std::unexpected(file.error());
  auto services =
      registry ? platform::standin::ServiceManagerStandin::open(*file, *registry) : std::unexpected(registry.error());
  auto manager = services ? (*services)->connect(platform::manager_access::create_service)
                          : std::unexpected(platform::windows_errors::gen_failure);
  if (!manager) {
    state.SkipWithError("the other host cannot be opened");
    return;
  }
  int next = count;
  for (auto _ : state) {
    state.PauseTiming();
    const bool made = create_in(**manager, next);
    state.ResumeTiming();
    if (!made || !queried(*host, next++)) {
      state.SkipWithError("a create or a query failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void create_timing(benchmark::internal::Benchmark* bench) {
  bench->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

void query_timing(benchmark::internal::Benchmark* bench) {
  bench->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
}

}  // namespace

// Each create beside the replace of its size, run one after the other, so
// that the load of the machine weighs on both alike.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const int services : {0, 500, 1000, 2000, 5000, 10000}) {
    benchmark::RegisterBenchmark("BM_ServiceCreate", BM_ServiceCreate)->Arg(services)->Apply(create_timing);
    benchmark::RegisterBenchmark("BM_DurableReplace", BM_DurableReplace)->Arg(services)->Apply(create_timing);
  }
  for (const int services : {500, 1000, 2000, 5000, 10000}) {
    benchmark::RegisterBenchmark("BM_ServiceQuery", BM_ServiceQuery)->Arg(services)->Apply(query_timing);
    benchmark::RegisterBenchmark("BM_ServiceQueryAfterCreate", BM_ServiceQueryAfterCreate)
        ->Arg(services)
        ->Apply(query_timing);
    benchmark::RegisterBenchmark("BM_ServiceQueryAfterOtherHostsCreate", BM_ServiceQueryAfterOtherHostsCreate)
        ->Arg(services)
        ->Apply(query_timing);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

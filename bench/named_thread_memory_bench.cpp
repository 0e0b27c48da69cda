// Memory of the headless host over many calls of the commands whose work
// runs on a thread of its own, started per call: query_device_info_by_name
// (a WMI query of the host's Win32_PnPEntity) and native_registry_write_values,
// sent as the page sends them. The host's resident size after a warm-up of
// 5,000 calls and after 150,000 more; flat means nothing is kept per call or
// per thread. read_registry_value (a pool thread only; its value is missing,
// so it answers an error) is the baseline.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "e2e/host_process.h"

namespace {

using tarvelix::e2e::build_file;
using tarvelix::e2e::HostFolders;
using tarvelix::e2e::HostProcess;

constexpr int kWarmUp = 5'000;
constexpr int kCalls = 150'000;

double resident_kb(int pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

void measure(benchmark::State& state, const std::string& command, const std::string& args) {
  HostFolders folders("named-thread-memory-bench");
  HostProcess host(build_file("tarvelix-technician-test"), folders);
  if (!tarvelix::e2e::start_telemetry(host)) {
    state.SkipWithError("the store did not open");
    return;
  }
  int next_id = 1;
  // Calls one at a time, as a page awaiting each answer does.
  const auto run = [&](int count) {
    for (int i = 0; i < count; ++i, ++next_id) {
      host.send(R"({"id":)" + std::to_string(next_id) + R"(,"cmd":")" + command + R"(","args":)" + args + "}");
      const auto answer = host.answer(next_id);
      if (!answer || (!answer->contains("ok") && !answer->contains("err"))) {
        state.SkipWithError("a call was not answered");
        return false;
      }
    }
    return true;
  };
  for (auto _ : state) {
    if (!run(kWarmUp)) return;
    const double warm = resident_kb(host.pid());
    if (!run(kCalls)) return;
    const double end = resident_kb(host.pid());
    state.counters["rss_warm_kB"] = warm;
    state.counters["rss_end_kB"] = end;
    state.counters["growth_B_per_call"] = (end - warm) * 1024.0 / kCalls;
  }
  host.send(R"({"exit":true})");
  host.wait_exit();
}

void BM_DeviceInfoByName(benchmark::State& state) {
  measure(state, "query_device_info_by_name", R"({"deviceName":"Dock"})");
}

void BM_RegistryWriteValues(benchmark::State& state) {
  measure(state, "native_registry_write_values",
          R"({"hive":"HKCU","path":"Software\\Tarvelix\\Bench","values":[{"type":"dword","name":"Count","value":1}]})");
}

void BM_ReadRegistryValueBaseline(benchmark::State& state) {
  measure(state, "read_registry_value", R"({"path":"Software\\Tarvelix\\Bench","valueName":"Missing"})");
}

BENCHMARK(BM_DeviceInfoByName)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RegistryWriteValues)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ReadRegistryValueBaseline)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

// The SDK command runner's cost per call: one fake SDK call through the
// runner (command lock, named worker thread, log context, reply with its
// timed wait) beside a bare thread that looks the export up, calls it and is
// joined, in the same run.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/linux/linux_dynamic_libraries.h"
#include "usb/ung_exports.h"
#include "usb/ung_runner.h"

namespace tarvelix::usb {
namespace {

std::unique_ptr<platform::DynamicLibrary> open_fake() {
  auto opened = platform::make_linux_dynamic_libraries()->open(TARVELIX_FAKE_UNG_SDK);
  if (!opened) std::abort();
  return std::move(*opened);
}

void BM_RunnerCall(benchmark::State& state) {
  const auto library = open_fake();
  UngRunner runner(platform::make_system_clock());
  for (auto _ : state) {
    auto removed = runner.run("ung_remove_enum_usb",
                              [&] { return call_export(*library, sdk::kServerRemoveEnumUsbDev, sdk::Handle{5}); });
    if (!removed || !*removed) state.SkipWithError("the fake SDK call failed");
    benchmark::DoNotOptimize(removed);
  }
}
BENCHMARK(BM_RunnerCall)->UseRealTime();

void BM_BareThreadCall(benchmark::State& state) {
  const auto library = open_fake();
  for (auto _ : state) {
    bool removed = false;
    std::thread worker([&] {
      auto address = library->symbol("ServerRemoveEnumUsbDev");
      if (address) removed = reinterpret_cast<sdk::Bool (*)(sdk::Handle)>(*address)(5) != 0;
    });
    worker.join();
    if (!removed) state.SkipWithError("the fake SDK call failed");
    benchmark::DoNotOptimize(removed);
  }
}
BENCHMARK(BM_BareThreadCall)->UseRealTime();

}  // namespace
}  // namespace tarvelix::usb

BENCHMARK_MAIN();

// A burst of `native_service_query` calls through the in-process host, the
// machine file holding 300 services: all 1,000 sent before the first answer
// is read, against the same calls one at a time, with the general lane's
// bound as the argument. `threads` is the most threads the process held
// while the burst ran (sampled every millisecond), `blocking_workers` those
// of the general lane right after it (idle workers retire only after 10 s,
// so this is the lane at its largest).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/host_harness.h"

namespace {

using tarvelix::core::Json;
using tarvelix::test_support::Host;
using tarvelix::test_support::HostOptions;

constexpr int kServices = 300;
constexpr int kCalls = 1000;

Json create(int number) {
  const std::string name = "Burst" + std::to_string(number);
  return {{"name", name}, {"binPath", "C:\\Burst\\" + name + ".exe"}, {"displayName", name}};
}

Json query(int number) { return {{"name", "Burst" + std::to_string(number % kServices)}}; }

std::size_t thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

std::map<std::string, int> threads_by_name() {
  std::map<std::string, int> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    ++names[name];
  }
  return names;
}

// The most threads the process holds while it lives.
class ThreadPeak {
 public:
  ThreadPeak()
      : sampler_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            peak_ = std::max(peak_.load(), thread_count());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  std::size_t peak() const { return peak_; }

 private:
  std::atomic<std::size_t> peak_ = 0;
  std::jthread sampler_;
};

std::unique_ptr<Host> seeded_host(std::size_t blocking_threads, benchmark::State& state) {
  HostOptions options;
  options.machine_file = Json::object();
  options.runtime_size.lanes[static_cast<std::size_t>(tarvelix::core::Lane::general)] = blocking_threads;
  auto host = std::make_unique<Host>(std::move(options));
  for (int i = 0; i < kServices; ++i) {
    if (!host->call("native_service_create", create(i)).contains("ok")) {
      state.SkipWithError("seeding the machine file failed");
      return nullptr;
    }
  }
  return host;
}

void BM_QueriesOneAtATime(benchmark::State& state) {
  auto host = seeded_host(static_cast<std::size_t>(state.range(0)), state);
  if (!host) return;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      if (!host->call("native_service_query", query(i)).contains("ok")) {
        state.SkipWithError("a query failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_QueriesOneAtATime)->Arg(64)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueryBurst(benchmark::State& state) {
  auto host = seeded_host(static_cast<std::size_t>(state.range(0)), state);
  if (!host) return;
  std::size_t peak = 0;
  std::map<std::string, int> names;
  for (auto _ : state) {
    ThreadPeak sampled;
    std::vector<int> ids;
    ids.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) ids.push_back(host->send_call("native_service_query", query(i)));
    for (const int id : ids) {
      if (!host->answer(id, std::chrono::seconds(60)).contains("ok")) {
        state.SkipWithError("a query of the burst failed");
        return;
      }
    }
    peak = std::max(peak, sampled.peak());
    names = threads_by_name();
  }
  state.counters["threads"] = static_cast<double>(peak);
  state.counters["blocking_workers"] = names["blocking-worker"];
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_QueryBurst)->Arg(16)->Arg(64)->Arg(512)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// usb_pipe_request's cost per exchange with a client that echoes the
// request: a 64 KiB and a 4 MiB message each way, straight to the fake
// client's socket, and with socat relaying the same bytes between the host
// and the same fake client, in the same run.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fake_vh_client.h"
#include "platform/linux/unix_socket_pipes.h"
#include "platform/pipes.h"
#include "usb/pipe_request.h"

extern char** environ;

namespace tarvelix::usb {
namespace {

// The fake client at <root>/client/vhclient, socat listening at
// <root>/relay/vhclient and connecting each connection to the client.
struct Peers {
  std::filesystem::path root = std::filesystem::temp_directory_path() / ("pipe-bench-" + std::to_string(::getpid()));
  std::optional<test_support::FakeVhClient> client;
  pid_t socat = -1;

  Peers() {
    std::filesystem::create_directories(root / "relay");
    std::filesystem::permissions(root / "relay", std::filesystem::perms::owner_all);
    client.emplace(root / "client" / "vhclient",
                   [](const std::string& request) { return test_support::frame(request); });
    const std::string listen = "UNIX-LISTEN:" + (root / "relay" / "vhclient").string() + ",fork";
    const std::string connect = "UNIX-CONNECT:" + (root / "client" / "vhclient").string();
    const char* argv[] = {"socat", listen.c_str(), connect.c_str(), nullptr};
    if (::posix_spawnp(&socat, "socat", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) socat = -1;
    for (int i = 0; i < 500 && socat > 0 && !std::filesystem::exists(root / "relay" / "vhclient"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Peers() {
    if (socat > 0) {
      ::kill(socat, SIGTERM);
      ::waitpid(socat, nullptr, 0);
    }
    client.reset();
    std::filesystem::remove_all(root);
  }
};

Peers& peers() {
  static Peers made;
  return made;
}

void BM_PipeRequest(benchmark::State& state) {
  const bool relayed = state.range(1) != 0;
  if (relayed && peers().socat <= 0) return state.SkipWithError("socat is not installed (scripts/install-deps)");
  auto pipe = std::make_shared<VhPipe>(platform::make_unix_socket_pipes(peers().root / (relayed ? "relay" : "client")),
                                       platform::make_system_clock());
  const std::string request(static_cast<std::size_t>(state.range(0)), 'r');
  telemetry::Telemetry telemetry;  // its slow-I/O warnings stay in the buffer
  core::TaskRuntime runtime;
  for (auto _ : state) {
    auto reply = usb_pipe_request(telemetry, runtime, request, pipe, pipe->clock->steady_now());
    if (!reply || reply->size() != request.size()) {
      return state.SkipWithError(reply ? "short reply" : reply.error().c_str());
    }
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_PipeRequest)
    ->ArgNames({"bytes", "socat"})
    ->Args({65'536, 0})
    ->Args({65'536, 1})
    ->Args({4'194'304, 0})
    ->Args({4'194'304, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace tarvelix::usb

BENCHMARK_MAIN();

// Creating the VPN client's account: the host's ov_client_create_account
// (through the command table, as the page calls it: lookup of the account,
// creation, password hash, status window, encryption, compression and
// connection settings, one RPC connection each) beside the client's own
// tool making the same account (vpncmd /CLIENT AccountCreate, then
// AccountPasswordSet), against one real client daemon in the same run. The
// program runs in a network namespace of its own, where the daemon listens.
// Each iteration deletes the account again, outside the timing.
//
// Preparing the client: ov_client_prepare on a client that is ready already
// (service running, RPC answering, account and NIC present, the NIC's link
// carrying the interface name, netsh standing in as /bin/true) beside the
// client's own tool asking what prepare has to know (vpncmd /CLIENT NicList
// and AccountGet).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>

#include "network/linux_backed.h"
#include "platform/platform.h"
#include "platform/standin/service_manager_standin.h"
#include "platform/testing/test_platform.h"
#include "softether/account_rpc.h"
#include "softether/fake_client_service.h"
#include "softether/real_client_daemon.h"
#include "support/eventually.h"
#include "support/host_harness.h"
#include "support/network_namespace.h"
#include "support/temp_folder.h"
#include "vpn_client/client_commands.h"

namespace {

using tarvelix::core::Json;
using tarvelix::test_support::RealClientDaemon;

constexpr const char* kAccount = "tarvelix";
const std::string kVpncmd = "/usr/bin/vpncmd";

Json config() { return tarvelix::test_support::client_config(); }

struct Bench {
  tarvelix::test_support::TempFolder folder;
  std::optional<RealClientDaemon> daemon;
  std::optional<tarvelix::test_support::Host> host;
};
Bench* bench = nullptr;

void delete_account(benchmark::State& state) {
  state.PauseTiming();
  auto deleted =
      tarvelix::softether::rpc_delete_account(tarvelix::test_support::environment_for_ports({9931}), kAccount);
  if (!deleted) state.SkipWithError(deleted.error().message.c_str());
  state.ResumeTiming();
}

void BM_CreateAccountCommand(benchmark::State& state) {
  Json args{{"config", config()},
            {"server", "127.0.0.1:5555"},
            {"hub", "VPN"},
            {"username", "tech"},
            {"password", "bench-secret"}};
  for (auto _ : state) {
    const Json answer = bench->host->call("ov_client_create_account", args, std::chrono::seconds(30));
    if (answer != Json{{"ok", nullptr}}) {
      state.SkipWithError(answer.dump().c_str());
      break;
    }
    delete_account(state);
  }
}
BENCHMARK(BM_CreateAccountCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_VpncmdAccountCreateAndPasswordSet(benchmark::State& state) {
  for (auto _ : state) {
    const int created =
        RealClientDaemon::run_program({kVpncmd, "localhost", "/CLIENT", "/CMD", "AccountCreate", kAccount,
                                       "/SERVER:127.0.0.1:5555", "/HUB:VPN", "/USERNAME:tech", "/NICNAME:tvx"});
    const int password = RealClientDaemon::run_program({kVpncmd, "localhost", "/CLIENT", "/CMD", "AccountPasswordSet",
                                                        kAccount, "/PASSWORD:bench-secret", "/TYPE:standard"});
    if (created != 0 || password != 0) {
      state.SkipWithError("vpncmd failed");
      break;
    }
    delete_account(state);
  }
}
BENCHMARK(BM_VpncmdAccountCreateAndPasswordSet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_PrepareReadyClient(benchmark::State& state) {
  Json args{{"config", config()}, {"pluginDir", "C:\\Plugins"}};
  for (auto _ : state) {
    const Json answer = bench->host->call("ov_client_prepare", args, std::chrono::seconds(60));
    if (answer != Json{{"ok", nullptr}}) {
      state.SkipWithError(answer.dump().c_str());
      break;
    }
  }
}
BENCHMARK(BM_PrepareReadyClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_VpncmdNicListAndAccountGet(benchmark::State& state) {
  for (auto _ : state) {
    const int nics = RealClientDaemon::run_program({kVpncmd, "localhost", "/CLIENT", "/CMD", "NicList"});
    const int account =
        RealClientDaemon::run_program({kVpncmd, "localhost", "/CLIENT", "/CMD", "AccountGet", kAccount});
    if (nics != 0 || account != 0) {
      state.SkipWithError("vpncmd failed");
      break;
    }
  }
}
BENCHMARK(BM_VpncmdNicListAndAccountGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// The client's service as the stand-in service manager knows it (the daemon
// runs already), and the machine's links as adapters.
tarvelix::test_support::HostOptions host_options() {
  auto options = tarvelix::network::linux_backed();
  options.seed = [linux_seed = options.seed](tarvelix::platform::TestPlatform& platform) {
    linux_seed(platform);
    (void)platform.standins().service_manager->add_service(
        {.name = "OstrevanClient", .config = {.binary_path = "C:\\Ostrevan\\vpnclient.exe"}});
  };
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (!tarvelix::test_support::in_own_network_namespace()) {
    std::fprintf(stderr, "vpn_client_bench needs a network namespace of its own (run as root)\n");
    return 1;
  }
  if (auto reason = RealClientDaemon::unavailable_reason()) {
    std::fprintf(stderr, "vpn_client_bench: %s\n", reason->c_str());
    return 1;
  }
  Bench state;
  auto daemon = RealClientDaemon::start(state.folder.path() / "client", {.caller_network = true});
  if (!daemon) {
    std::fprintf(stderr, "vpn_client_bench: %s\n", daemon.error().c_str());
    return 1;
  }
  state.daemon.emplace(std::move(*daemon));
  state.host.emplace(host_options());
  state.host->call("native_service_start", {{"name", "OstrevanClient"}});
  Json nic_args{{"config", config()}};
  if (!tarvelix::test_support::eventually(
          [&] { return state.host->call("ov_client_ensure_nic_ready", nic_args).contains("ok"); },
          std::chrono::seconds(20), std::chrono::milliseconds(100))) {
    std::fprintf(stderr, "vpn_client_bench: the client daemon did not answer\n");
    return 1;
  }
  // The first prepare renames the NIC's link; the timed ones find it by name.
  if (!state.host
           ->call("ov_client_prepare", {{"config", config()}, {"pluginDir", "C:\\Plugins"}}, std::chrono::seconds(60))
           .contains("ok")) {
    std::fprintf(stderr, "vpn_client_bench: the first prepare failed\n");
    return 1;
  }
  bench = &state;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench = nullptr;
  return 0;
}

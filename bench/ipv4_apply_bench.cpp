// A static IPv4 apply through the Linux IP Helper and interface keys
// (address created, the others deleted, default route replaced, the key's
// values written) against running `ip addr replace` and `ip route replace
// default` for the same address and gateway. It makes its own veth pair and
// refuses to run where other links exist: run it in a network namespace of
// its own (see README.md).

#include <benchmark/benchmark.h>

#include <string>

#include "network/ipv4_apply.h"
#include "platform/linux/linux_ip_helper.h"
#include "platform/linux/rtnetlink.h"
#include "platform/linux/tcpip_interfaces.h"
#include "platform/platform.h"
#include "platform/standin/registry_standin.h"
#include "support/veth_pair.h"

namespace {

using namespace tarvelix;
using test_support::run_ip;

const platform::LinuxAdapterSource source{.machine_id = "0123456789abcdef0123456789abcdef"};

// Two settings taken in turn, so that every apply changes the link.
const network::NetworkAdapterIpv4Apply settings[] = {
    {"Ethernet 2", "static", "10.20.0.7", "255.255.255.0", "10.20.0.254"},
    {"Ethernet 2", "static", "10.20.0.8", "255.255.255.0", "10.20.0.253"},
};

void BM_StaticApply(benchmark::State& state) {
  platform::Platform platform{};
  platform.ip_helper = platform::make_linux_ip_helper(source);
  platform.registry =
      platform::overlay_tcpip_interfaces(std::make_shared<platform::standin::RegistryStandin>(), source);
  std::size_t turn = 0;
  for (auto _ : state) {
    const auto applied = network::apply_adapter_ipv4_settings(platform, settings[turn++ % 2]);
    if (!applied) {
      state.SkipWithError(applied.error().c_str());
      return;
    }
  }
}
BENCHMARK(BM_StaticApply);

void BM_IpAddrAndRouteReplace(benchmark::State& state) {
  std::size_t turn = 0;
  for (auto _ : state) {
    const auto& setting = settings[turn++ % 2];
    if (!run_ip({"addr", "replace", *setting.ipAddress + "/24", "dev", "v0"}) ||
        !run_ip({"route", "replace", "default", "via", *setting.defaultGateway, "dev", "v0", "metric", "1"})) {
      state.SkipWithError("ip failed");
      return;
    }
  }
}
BENCHMARK(BM_IpAddrAndRouteReplace);

}  // namespace

int main(int argc, char** argv) {
  const auto links = platform::dump_links();
  if (!links || links->size() != 1) {
    std::fprintf(stderr, "run this in a network namespace of its own with only lo (see bench/README.md)\n");
    return 1;
  }
  test_support::VethPair pair("v0", "v1");
  if (!pair.made() || !run_ip({"link", "set", "v0", "alias", "Ethernet 2"}) ||
      !run_ip({"address", "add", "10.20.0.1/24", "dev", "v0"})) {
    std::fprintf(stderr, "cannot make the veth pair\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

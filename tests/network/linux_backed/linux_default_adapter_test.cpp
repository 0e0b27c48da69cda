// The default internet adapter and the Wi-Fi check over this machine's own
// IP Helper lists, on a veth pair the test makes in the network namespace
// its CTest entry (network_linux) starts it in.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "platform/linux/adapter_view.h"
#include "platform/linux/linux_ip_helper.h"
#include "platform/linux/rtnetlink.h"
#include "support/host_harness.h"
#include "support/veth_pair.h"

namespace tarvelix::network {
namespace {

using core::Json;
using test_support::run_ip;

const platform::LinuxAdapterSource kSource{.machine_id = "0123456789abcdef0123456789abcdef"};

class LinuxDefaultAdapterInNetworkNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never the machine's own interfaces: the namespace must be new.
    const auto links = platform::dump_links();
    ASSERT_TRUE(links) << links.error();
    ASSERT_EQ(links->size(), 1u) << "not in a private network namespace";
    ASSERT_FALSE(std::filesystem::exists("/sys/class/net/eth0")) << "/sys is not this namespace's";
    pair_.emplace("dq0", "dq1");
    ASSERT_TRUE(pair_->made()) << "ip link add ... type veth failed";
    ASSERT_TRUE(run_ip({"address", "add", "10.31.0.1/24", "dev", "dq0"}));
    ASSERT_TRUE(run_ip({"address", "add", "10.32.0.1/24", "dev", "dq1"}));
    ASSERT_TRUE(run_ip({"route", "add", "default", "via", "10.31.0.2", "dev", "dq0", "metric", "300"}));
    ASSERT_TRUE(run_ip({"route", "add", "default", "via", "10.32.0.2", "dev", "dq1", "metric", "200"}));
  }

  static test_support::HostOptions linux_ip_helper() {
    test_support::HostOptions options;
    options.seed = [](platform::Platform& platform) { platform.ip_helper = platform::make_linux_ip_helper(kSource); };
    return options;
  }

  static Json adapter_answer(const char* interface_name) {
    return Json({{"ok",
                  {{"fingerprint", nullptr},
                   {"isWireless", false},
                   {"adapterGuid", platform::adapter_guid(kSource.machine_id, interface_name)}}}});
  }

  std::optional<test_support::VethPair> pair_;
};

TEST_F(LinuxDefaultAdapterInNetworkNamespace, TheLowestMetricDefaultRouteOfAnUpAdapterIsTheDefaultAdapter) {
  test_support::Host host(linux_ip_helper());
  // No network reports internet connectivity, so the route metric decides.
  EXPECT_EQ(host.call("native_network_quality_context"), adapter_answer("dq1"));
  EXPECT_EQ(host.call("is_wifi"), Json({{"ok", false}}));

  ASSERT_TRUE(run_ip({"route", "del", "default", "dev", "dq1"}));
  EXPECT_EQ(host.call("native_network_quality_context"), adapter_answer("dq0"));
  ASSERT_TRUE(run_ip({"route", "del", "default", "dev", "dq0"}));
  EXPECT_EQ(host.call("native_network_quality_context"), Json({{"ok", nullptr}}));
}

}  // namespace
}  // namespace tarvelix::network

// The default internet adapter, the Wi-Fi check and connectivity by GUIDs
// against this machine's own network, as the running host answers them: a
// veth pair made in the test's namespace, both ends with an address and a
// default route, shown through the Linux-backed platform facilities.

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "network/linux_backed.h"
#include "platform/linux/adapter_view.h"
#include "support/host_harness.h"
#include "support/network_namespace.h"
#include "support/skip_or_fail.h"
#include "support/veth_pair.h"

namespace tarvelix::network {
namespace {

using core::Json;
using test_support::run_ip;

std::string guid_of(const char* interface_name) {
  return platform::adapter_guid(kLinuxSource.machine_id, interface_name);
}

Json context_answer(const char* interface_name) {
  const auto guid = guid_of(interface_name);
  return Json({{"ok",
                {{"fingerprint", platform::network_guid(kLinuxSource.machine_id, interface_name) + ":" + guid},
                 {"isWireless", false},
                 {"adapterGuid", guid}}}});
}

TEST(LinuxBackedDefaultAdapter, TheLowestMetricInternetRouteChoosesTheAdapter) {
  if (!test_support::in_own_network_namespace()) TARVELIX_SKIP_OR_FAIL("not in a private network namespace");
  test_support::VethPair pair{"dq0", "dq1"};
  ASSERT_TRUE(pair.made());
  ASSERT_TRUE(run_ip({"address", "add", "10.31.0.1/24", "dev", "dq0"}));
  ASSERT_TRUE(run_ip({"address", "add", "10.32.0.1/24", "dev", "dq1"}));
  ASSERT_TRUE(run_ip({"route", "add", "default", "via", "10.31.0.2", "dev", "dq0", "metric", "300"}));
  ASSERT_TRUE(run_ip({"route", "add", "default", "via", "10.32.0.2", "dev", "dq1", "metric", "200"}));
  const Json guids = {guid_of("dq0"), "{" + guid_of("dq1") + "}", guid_of("lo")};

  test_support::Host host(linux_backed());
  EXPECT_EQ(host.call("native_network_quality_context"), context_answer("dq1"));
  EXPECT_EQ(host.call("is_wifi"), Json({{"ok", false}}));
  // The loopback interface is on no network: absent, not false.
  EXPECT_EQ(nlohmann::json::parse(host.call("query_network_connectivity_by_adapter_guids", {{"guids", guids}}).dump()),
            nlohmann::json({{"ok", {{guid_of("dq0"), true}, {guid_of("dq1"), true}}}}));

  // Without its default route dq1 keeps only its subnet.
  ASSERT_TRUE(run_ip({"route", "del", "default", "dev", "dq1"}));
  EXPECT_EQ(host.call("native_network_quality_context"), context_answer("dq0"));
  EXPECT_EQ(nlohmann::json::parse(host.call("query_network_connectivity_by_adapter_guids", {{"guids", guids}}).dump()),
            nlohmann::json({{"ok", {{guid_of("dq0"), true}, {guid_of("dq1"), false}}}}));

  ASSERT_TRUE(run_ip({"route", "del", "default", "dev", "dq0"}));
  EXPECT_EQ(host.call("native_network_quality_context"), Json({{"ok", nullptr}}));
}

}  // namespace
}  // namespace tarvelix::network

// The network queries against this machine's own network, as the running
// host answers them: a veth pair made in the test's namespace, shown through
// the Linux-backed platform facilities.

#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <string>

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

// The answer's row whose connection is "Ethernet 2".
Json ethernet_2(const Json& answer) {
  // An answer without an "ok" array, such as an error, is returned whole, so that the caller's
  // failed comparison prints what the host said instead of a bare null.
  if (!answer.contains("ok") || !answer["ok"].is_array()) return answer;
  const auto& rows = answer["ok"];
  const auto found = std::ranges::find_if(rows, [](const Json& row) { return row["NetConnectionId"] == "Ethernet 2"; });
  return found == rows.end() ? Json(nullptr) : *found;
}

// One link is read through three commands. The expected row is written once, and each later
// command's row is a copy of it with only that command's differences applied.
TEST(LinuxBackedQueries, ShowTheVethLinkAsAWindowsAdapter) {
  // Checked before any link is made: the addresses and the default route below would otherwise
  // change the machine's own network.
  if (!test_support::in_own_network_namespace()) TARVELIX_SKIP_OR_FAIL("not in a private network namespace");
  test_support::VethPair pair{"lb0", "lb1"};
  ASSERT_TRUE(pair.made());
  // The alias becomes the connection name, while the kernel name lb0 still appears in the
  // adapter's name and, in upper case, in its PnP id.
  ASSERT_TRUE(run_ip({"link", "set", "lb0", "alias", "Ethernet 2"}));
  // A fixed address lets the expected MacAddress be a literal; the kernel picks a random one for a
  // new veth end.
  ASSERT_TRUE(run_ip({"link", "set", "lb0", "address", "02:1a:2b:3c:4d:5f"}));
  ASSERT_TRUE(run_ip({"address", "add", "10.30.0.1/24", "dev", "lb0"}));
  // The address has to be set first, since the kernel refuses a gateway it has no route to.
  ASSERT_TRUE(run_ip({"route", "add", "default", "via", "10.30.0.2", "dev", "lb0", "metric", "100"}));
  const std::string guid = platform::adapter_guid(kLinuxSource.machine_id, "lb0");
  // The kernel assigns the index when the link is made, so it is looked up rather than written
  // down.
  const auto index = static_cast<std::int32_t>(::if_nametoindex("lb0"));

  test_support::Host host(linux_backed());
  const Json row = {{"Name", "veth (lb0)"},
                    {"PnpdeviceId", "ROOT\\NET\\LB0"},
                    {"ServiceName", "veth"},
                    {"NetConnectionId", "Ethernet 2"},
                    {"NetConnectionStatus", 2},
                    {"Guid", "{" + guid + "}"},
                    {"MacAddress", "02:1A:2B:3C:4D:5F"}};
  EXPECT_EQ(ethernet_2(host.call("query_network_adapter_info")), row);

  Json client = row;
  client["IsWireless"] = false;
  client["PhysicalAdapter"] = false;
  EXPECT_EQ(ethernet_2(host.call("query_client_network_adapter_info")), client);

  // The plugin form differs from the base row only in its GUID, which has no braces.
  Json plugin = row;
  plugin["Guid"] = guid;
  EXPECT_EQ(ethernet_2(host.call("query_plugin_network_adapter_info")), plugin);

  EXPECT_EQ(host.call("query_ipv4_route_table"), Json({{"ok", Json::array({{{"Destination", "0.0.0.0"},
                                                                            {"Mask", "0.0.0.0"},
                                                                            {"NextHop", "10.30.0.2"},
                                                                            {"InterfaceIndex", index},
                                                                            {"Metric1", 100}}})}}));
}

TEST(LinuxBackedQueries, RenameSetsTheAliasAndKeepsTheGuidAndDnsResetFallsBackToWmi) {
  if (!test_support::in_own_network_namespace()) TARVELIX_SKIP_OR_FAIL("not in a private network namespace");
  test_support::VethPair pair{"rn0", "rn1"};
  ASSERT_TRUE(pair.made());
  ASSERT_TRUE(run_ip({"link", "set", "rn0", "alias", "Ethernet 3"}));
  const std::string guid = platform::adapter_guid(kLinuxSource.machine_id, "rn0");

  test_support::Host host(linux_backed());
  // The stored alias has no spaces around it, so success here shows that the current name is
  // trimmed before the link is looked up.
  EXPECT_EQ(host.call("native_network_adapter_rename", {{"currentName", " Ethernet 3 "}, {"newName", "VPN Büro"}}),
            Json({{"ok", true}}));
  EXPECT_EQ(test_support::ip_link("rn0"), (test_support::IpLink{"VPN Büro", true}));
  // Kept in a variable because `rows` and the iterator found in it refer into this object.
  const auto renamed = host.call("query_network_adapter_info");
  const auto& rows = renamed["ok"];
  const auto row = std::ranges::find_if(rows, [](const Json& each) { return each["NetConnectionId"] == "VPN Büro"; });
  ASSERT_NE(row, rows.end()) << renamed;
  // The GUID was computed from the machine id and the kernel name rn0 before the rename. Only the
  // alias changes, so it still matches.
  EXPECT_EQ((*row)["Guid"], "{" + guid + "}");
  // Again: already done. The other end's kernel name is taken.
  EXPECT_EQ(host.call("native_network_adapter_rename", {{"currentName", "Ethernet 3"}, {"newName", "VPN Büro"}}),
            Json({{"ok", true}}));
  // Only the start of the message is compared; the reason after the colon is left open. The alias
  // is read again afterwards to show that the refused rename changed nothing.
  const auto taken = host.call("native_network_adapter_rename", {{"currentName", "VPN Büro"}, {"newName", "rn1"}});
  EXPECT_TRUE(
      taken["err"]["original"].get<std::string>().starts_with("rename network adapter `VPN Büro` to `rn1` failed: "))
      << taken;
  EXPECT_EQ(test_support::ip_link("rn0").alias, "VPN Büro");

  // No IP Helper library here: the WMI way, with nothing per link to change.
  EXPECT_EQ(host.call("reset_interface_dns_to_dhcp", {{"interfaceName", "VPN Büro"}}),
            Json({{"ok", {{"interfaceName", "VPN Büro"}, {"method", "wmi"}}}}));
}

// An alias is any bytes to the kernel; the lists show the bytes that are
// not UTF-8 as U+FFFD, in the answer and in the completion record alike.
TEST(LinuxBackedQueries, AnAliasThatIsNotUtf8IsShownWithReplacementCharacters) {
  if (!test_support::in_own_network_namespace()) TARVELIX_SKIP_OR_FAIL("not in a private network namespace");
  test_support::VethPair pair{"nu0", "nu1"};
  ASSERT_TRUE(pair.made());
  // 0xFF can't occur in UTF-8, and 0xC3 opens a two-byte sequence that ends here unfinished. Each
  // becomes one U+FFFD, hence the two in `shown`.
  ASSERT_TRUE(run_ip({"link", "set", "nu0", "alias", "Ethernet \xFF\xC3"}));
  const std::string shown = "Ethernet \uFFFD\uFFFD";

  test_support::Host host(linux_backed());
  host.call("telemetry_page_ready");
  ASSERT_TRUE(host.wait_for_store());
  // Returns a copy of the row, or null when none matches. An error answer counts as an empty list,
  // and the check is an EXPECT because ASSERT can't be used in a function that returns a value.
  const auto row_of = [&](const Json& answer, const char* key) {
    EXPECT_TRUE(answer.contains("ok")) << answer;
    for (const auto& row : answer.value("ok", Json::array())) {
      if (row[key] == shown) return row;
    }
    return Json(nullptr);
  };
  // The IPv4 settings command spells its keys in camel case, so each case carries the names to
  // look under.
  const struct {
    const char* command;
    const char* key;
    const char* description_key;
  } cases[] = {
      {"query_network_adapter_info", "NetConnectionId", "Name"},
      {"query_plugin_network_adapter_info", "NetConnectionId", "Name"},
      {"query_network_adapter_ipv4_settings", "netConnectionId", "name"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.command);
    const Json answer = host.call(each.command);
    const Json row = row_of(answer, each.key);
    ASSERT_FALSE(row.is_null()) << answer;
    EXPECT_EQ(row[each.description_key], "veth (nu0)");
    const auto finished = host.records("native." + std::string(each.command) + ".finished", 1);
    ASSERT_EQ(finished.size(), 1u);
    // The record holds its details as JSON text. The answer is dumped and parsed again so that
    // both sides have the same JSON type when compared.
    EXPECT_EQ(logstore::RecordJson::parse(finished[0].value("details_json", "{}"))["result"],
              logstore::RecordJson::parse(answer["ok"].dump()));
  }
}

}  // namespace
}  // namespace tarvelix::network

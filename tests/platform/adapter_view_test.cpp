/*
 * Checks how view_adapter turns the facts of a Linux link, such as flags, hardware type, bus and
 * driver, into the names, type numbers and status codes that Windows uses for an adapter. The
 * tests start from the same wired link, change the facts in question and read the resulting view.
 * Two of them are tables that keep the expected values beside the facts they follow from.
 */
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_arp.h>

#include <regex>
#include <string>

#include "platform/linux/adapter_view.h"

namespace tarvelix::platform {
namespace {

constexpr std::string_view machine_id = "0123456789abcdef0123456789abcdef\n";

// An Ethernet link that is up and has carrier. The LUID check further down relies on its index
// being 7.
LinkFacts ethernet(std::string name) {
  return LinkFacts{
      .index = 7,
      .name = std::move(name),
      .hardware_type = ARPHRD_ETHER,
      .flags = IFF_UP | IFF_LOWER_UP,
      .operational_state = IF_OPER_UP,
      .address = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e},
  };
}

TEST(AdapterView, ConnectionNameIsTheAliasWhenSetElseTheKernelName) {
  auto link = ethernet("enp0s3");
  EXPECT_EQ(view_adapter(link, machine_id).connection_name, "enp0s3");
  link.alias = "Ethernet 2 (office dock, left port)";
  const auto view = view_adapter(link, machine_id);
  EXPECT_EQ(view.connection_name, "Ethernet 2 (office dock, left port)");
  EXPECT_EQ(view.interface_name, "enp0s3");
}

TEST(AdapterView, GuidFollowsTheKernelNameAndMachineNotTheAlias) {
  auto link = ethernet("enp0s3");
  const auto guid = view_adapter(link, machine_id).guid;
  // The fixed 8 is the UUID version for custom derivations, and the digit from 8 to B is the
  // variant.
  EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-8[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << guid;
  link.alias = "Ethernet 2";
  link.index = 40;
  // Both the alias and the kernel index have changed by now, so neither may take part in the
  // derivation.
  EXPECT_EQ(view_adapter(link, machine_id).guid, guid);
  // The trailing line end of /etc/machine-id does not count.
  EXPECT_EQ(view_adapter(link, "0123456789abcdef0123456789abcdef").guid, guid);
  EXPECT_NE(view_adapter(ethernet("enp0s4"), machine_id).guid, guid);
  EXPECT_NE(view_adapter(link, "fedcba9876543210fedcba9876543210").guid, guid);
  // Fixed once and for all: a changed derivation would rename every adapter.
  EXPECT_EQ(adapter_guid(machine_id, "eth0"), "0DED4CE8-6E79-81C7-98CD-3C1E331ADD71");
}

TEST(AdapterView, TypesAddressesAndIdentifiers) {
  struct Case {
    const char* what;
    LinkFacts link;
    std::uint32_t if_type;
    std::string mac;
    std::string description;
    std::string service;
    std::string pnp_device_id;
    bool physical;
  };
  auto wireless = ethernet("wlp2s0");
  wireless.wireless = true;
  wireless.device_bus = "pci";
  wireless.device_name = "0000:02:00.0";
  wireless.driver = "iwlwifi";
  auto loopback = ethernet("lo");
  loopback.hardware_type = ARPHRD_LOOPBACK;
  // An all-zero address must be shown as no address, not as 00:00:00:00:00:00.
  loopback.address = {0, 0, 0, 0, 0, 0};
  auto veth = ethernet("v0");
  // A virtual link keeps the Ethernet hardware type, so its interface type stays 6. Its kind takes
  // the place of the driver name, and with no bus it gets an id under ROOT\NET and is not
  // physical.
  veth.kind = "veth";
  auto tun = ethernet("tun0");
  tun.hardware_type = ARPHRD_NONE;
  tun.address = {};
  auto bluetooth = ethernet("bnep0");
  // A bus is enough to make the link physical. With no driver the description falls back to the
  // bare interface name, and the bus is spelled BTH in the device id.
  bluetooth.device_bus = "bluetooth";
  bluetooth.device_name = "hci0:1";
  const Case cases[] = {
      {"wireless device", wireless, 71, "02:1A:2B:3C:4D:5E", "iwlwifi (wlp2s0)", "iwlwifi", "PCI\\0000:02:00.0", true},
      {"loopback", loopback, 24, "", "loopback (lo)", "", "ROOT\\NET\\LO", false},
      {"veth", veth, 6, "02:1A:2B:3C:4D:5E", "veth (v0)", "veth", "ROOT\\NET\\V0", false},
      {"tun without address", tun, 6, "", "tun0", "", "ROOT\\NET\\TUN0", false},
      {"bluetooth device without driver", bluetooth, 6, "02:1A:2B:3C:4D:5E", "bnep0", "", "BTH\\HCI0:1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto view = view_adapter(c.link, machine_id);
    EXPECT_EQ(view.if_type, c.if_type);
    EXPECT_EQ(view.mac_address, c.mac);
    EXPECT_EQ(view.physical_address.empty(), c.mac.empty());
    EXPECT_EQ(view.description, c.description);
    EXPECT_EQ(view.service_name, c.service);
    EXPECT_EQ(view.pnp_device_id, c.pnp_device_id);
    EXPECT_EQ(view.physical, c.physical);
    EXPECT_EQ(view.if_index, 7u);
    // The type fills the top 16 bits and the index starts at bit 24. For the wireless row, 71 is
    // 0x47, which gives 0x0047000007000000.
    EXPECT_EQ(view.luid, (std::uint64_t{c.if_type} << 48) | (std::uint64_t{7} << 24));
  }
}

TEST(AdapterView, OperationalStateAndConnectionStatus) {
  struct Case {
    const char* what;
    std::uint32_t flags;
    std::uint8_t state;
    std::uint32_t oper_status;
    std::uint16_t connection_status;
  };
  // Without IFF_UP the connection status is 0, even in the row that has carrier. An unknown state,
  // which lo and tun report while working, counts as up only when both IFF_UP and IFF_LOWER_UP are
  // set; otherwise it stays 4.
  const Case cases[] = {
      {"up", IFF_UP | IFF_LOWER_UP, IF_OPER_UP, 1, 2},
      {"cable out", IFF_UP, IF_OPER_LOWERLAYERDOWN, 7, 7},
      {"down with carrier", IFF_UP | IFF_LOWER_UP, IF_OPER_DOWN, 2, 7},
      {"set down", 0, IF_OPER_DOWN, 2, 0},
      {"testing", IFF_UP, IF_OPER_TESTING, 3, 7},
      {"dormant", IFF_UP, IF_OPER_DORMANT, 5, 1},
      {"not present", IFF_UP, IF_OPER_NOTPRESENT, 6, 4},
      {"unknown with carrier (lo, tun)", IFF_UP | IFF_LOWER_UP, IF_OPER_UNKNOWN, 1, 2},
      {"unknown without carrier", IFF_UP, IF_OPER_UNKNOWN, 4, 7},
      {"unknown and set down", IFF_LOWER_UP, IF_OPER_UNKNOWN, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto link = ethernet("eth0");
    link.flags = c.flags;
    link.operational_state = c.state;
    const auto view = view_adapter(link, machine_id);
    EXPECT_EQ(view.oper_status, c.oper_status);
    EXPECT_EQ(view.net_connection_status, c.connection_status);
    // Follows IFF_UP alone, so an adapter with its cable out is still enabled.
    EXPECT_EQ(view.enabled, (c.flags & IFF_UP) != 0);
  }
}

}  // namespace
}  // namespace tarvelix::platform

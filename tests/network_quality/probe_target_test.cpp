/*
 * Checks which of the resolved addresses the probe will use: the first usable IPv4 address, else a
 * usable IPv6 one, else none. The v4 and v6 helpers build addresses from text, and each table case
 * compares the choice in its printed form, port included.
 */
#include "network_quality/probe_target.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelix::network_quality {
namespace {

using platform::SocketAddress;

SocketAddress v4(const char* text, std::uint16_t port = 862) {
  in_addr address{};
  EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
  return SocketAddress::ipv4(address, port);
}

SocketAddress v6(const char* text, std::uint16_t port = 862, std::uint32_t scope = 0) {
  in6_addr address{};
  EXPECT_EQ(inet_pton(AF_INET6, text, &address), 1) << text;
  return SocketAddress::ipv6(address, port, scope);
}

struct SelectionCase {
  const char* name;
  // A function and not a list, so the addresses are built inside the running test and a failed
  // parse is reported there.
  std::vector<SocketAddress> (*resolved)();
  // Empty when no address may be chosen.
  std::optional<std::string> chosen;
};

class SelectProbeAddress : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectProbeAddress, PrefersTheFirstUsableIpv4) {
  const auto resolved = GetParam().resolved();
  const auto chosen = select_probe_address(resolved);
  if (!GetParam().chosen) {
    EXPECT_FALSE(chosen.has_value());
  } else {
    ASSERT_TRUE(chosen.has_value());
    // The printed form puts an IPv6 address in brackets, so that its colons stay apart from the
    // port.
    EXPECT_EQ(chosen->to_text(), *GetParam().chosen);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SelectProbeAddress,
    ::testing::Values(
        SelectionCase{"Ipv4AfterIpv6",
                      [] {
                        return std::vector{v6("::1"), v4("127.0.0.1")};
                      },
                      "127.0.0.1:862"},
        SelectionCase{"FirstUsableIpv4",
                      [] {
                        return std::vector{v4("0.0.0.0"), v4("10.0.0.2"), v4("10.0.0.3")};
                      },
                      "10.0.0.2:862"},
        SelectionCase{"Ipv6WhenNoUsableIpv4",
                      [] {
                        // The three IPv4 entries are the broadcast address and both ends of the
                        // multicast block, so the choice moves on to IPv6, where the unspecified
                        // address is skipped as well.
                        return std::vector{v4("255.255.255.255"), v4("224.0.0.1"), v4("239.255.255.255"), v6("::"),
                                           v6("2001:db8::5")};
                      },
                      "[2001:db8::5]:862"},
        SelectionCase{"BelowAndAboveMulticastRange", [] { return std::vector{v4("223.255.255.255")}; },
                      "223.255.255.255:862"},
        SelectionCase{"Above239", [] { return std::vector{v4("240.0.0.1")}; }, "240.0.0.1:862"},
        SelectionCase{
            "OnlyUnusable",
            [] {
              return std::vector{v4("0.0.0.0"), v4("255.255.255.255"), v4("230.1.2.3"), v6("::"), v6("ff02::1")};
            },
            std::nullopt},
        SelectionCase{"Nothing", [] { return std::vector<SocketAddress>{}; }, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvelix::network_quality

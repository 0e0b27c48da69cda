#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "platform/standin/ip_helper_json.h"
#include "platform/standin/ip_helper_standin.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

const Json seed = Json::parse(R"({
  "adapters": [
    { "adapterName": "{6B29FC40-CA47-1067-B31D-00DD010662DA}", "description": "Intel(R) Ethernet",
      "friendlyName": "Ethernet 2", "physicalAddress": "00:1A:2B:3C:4D:5E", "luid": 1688849860263936,
      "ifIndex": 12, "ifType": 6, "operStatus": 1 },
    { "friendlyName": "Wi-Fi", "ifType": 71 } ],
  "routes": [
    { "destination": "0.0.0.0/0", "nextHop": "192.168.1.1", "interfaceIndex": 12,
      "interfaceLuid": 1688849860263936, "metric": 25 },
    { "destination": "10.1.0.0/16", "destinationFamily": 23 } ] })");

TEST(IpHelperStandin, AnswersTheSeededListsByWindowsRules) {
  auto ip_helper = IpHelperStandin::from_json(seed);
  ASSERT_TRUE(ip_helper) << ip_helper.error();
  const IpAdapterAddresses ethernet{
      .adapter_name = "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
      .description = "Intel(R) Ethernet",
      .friendly_name = "Ethernet 2",
      .physical_address = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
      .luid = 1688849860263936,
      .if_index = 12,
      .if_type = 6,
      .oper_status = 1,
  };
  const IpAdapterAddresses wifi{.friendly_name = "Wi-Fi", .if_type = 71, .oper_status = 1};
  const auto needed = adapter_addresses_size({ethernet, wifi});
  // 448 each; the name 38 + 1 -> 40; "Intel(R) Ethernet" 36 -> 40; "Ethernet 2" 22 -> 24;
  // "" 2 -> 8; "Wi-Fi" 12 -> 16.
  EXPECT_EQ(needed, 448u + 40 + 40 + 24 + 448 + 8 + 16);

  EXPECT_EQ((*ip_helper)->get_adapters_addresses(needed - 1),
            (AdapterAddressesCall{.result = ip_helper_results::buffer_overflow, .size_needed = needed}));
  EXPECT_EQ((*ip_helper)->get_adapters_addresses(needed), (AdapterAddressesCall{.adapters = {ethernet, wifi}}));

  const auto table = (*ip_helper)->get_ipv4_forward_table();
  EXPECT_EQ(table.result, 0u);
  EXPECT_EQ(table.rows, (std::vector<Ipv4ForwardRow>{
                            {.interface_luid = 1688849860263936,
                             .interface_index = 12,
                             .destination = {0, 0, 0, 0},
                             .prefix_length = 0,
                             .next_hop = {192, 168, 1, 1},
                             .metric = 25},
                            {.destination_family = 23, .destination = {10, 1, 0, 0}, .prefix_length = 16},
                        }));
}

TEST(IpHelperStandin, EmptyAndFailingLists) {
  const IpHelperStandin empty;
  EXPECT_EQ(empty.get_adapters_addresses(15000), (AdapterAddressesCall{.result = ip_helper_results::no_data}));
  EXPECT_EQ(empty.get_ipv4_forward_table(), ForwardTableCall{});

  auto failing = IpHelperStandin::from_json(Json{{"adapters", seed["adapters"]}, {"adaptersResult", 8},
                                                 {"routesResult", 1168}});
  ASSERT_TRUE(failing) << failing.error();
  // The seeded code wins over the buffer size and the seeded rows.
  EXPECT_EQ((*failing)->get_adapters_addresses(0), (AdapterAddressesCall{.result = 8}));
  EXPECT_EQ((*failing)->get_ipv4_forward_table(), (ForwardTableCall{.result = 1168}));
}

TEST(IpHelperJson, RefusesWhatItCannotRead) {
  struct Case {
    const char* seed;
    const char* error;
  };
  const Case cases[] = {
      {R"([])", "not an object"},
      {R"({"adapter": []})", "unknown member \"adapter\""},
      {R"({"adapters": {}})", "\"adapters\" is not an array"},
      {R"({"adapters": [{}, {"ifname": "eth0"}]})", "adapters[1]: unknown member \"ifname\""},
      {R"({"adapters": [{"adapterName": 5}]})", "adapters[0]: \"adapterName\" is neither a text nor null"},
      {R"({"adapters": [{"friendlyName": null}]})", "adapters[0]: \"friendlyName\" is not a text"},
      {R"({"adapters": [{"physicalAddress": "00-1A-2B"}]})",
       "adapters[0]: \"physicalAddress\" is not hexadecimal pairs joined by \":\""},
      {R"({"adapters": [{"physicalAddress": "00:1A:"}]})",
       "adapters[0]: \"physicalAddress\" is not hexadecimal pairs joined by \":\""},
      {R"({"adapters": [{"physicalAddress": "0:1A"}]})",
       "adapters[0]: \"physicalAddress\" is not hexadecimal pairs joined by \":\""},
      {R"({"adapters": [{"ifIndex": -1}]})", "adapters[0]: \"ifIndex\" is not an unsigned 32-bit integer"},
      {R"({"adapters": [{"ifType": 4294967296}]})", "adapters[0]: \"ifType\" is not an unsigned 32-bit integer"},
      {R"({"routes": [{}]})", "routes[0]: \"destination\" is not a text"},
      {R"({"routes": [{"destination": "0.0.0.0"}]})", "routes[0]: \"destination\" is not an IPv4 prefix a.b.c.d/n"},
      {R"({"routes": [{"destination": "0.0.0.0/33"}]})",
       "routes[0]: \"destination\" is not an IPv4 prefix a.b.c.d/n"},
      {R"({"routes": [{"destination": "0.0.0/0"}]})", "routes[0]: \"destination\" is not an IPv4 address"},
      {R"({"routes": [{"destination": "0.0.0.0/0", "nextHop": "::1"}]})",
       "routes[0]: \"nextHop\" is not an IPv4 address"},
      {R"({"routes": [{"destination": "0.0.0.0/0", "destinationFamily": 65536}]})",
       "routes[0]: \"destinationFamily\" is not an unsigned 16-bit integer"},
      {R"({"routesResult": "1168"})", "\"routesResult\" is not an unsigned 32-bit integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const auto tables = ip_helper_from_json(Json::parse(c.seed));
    ASSERT_FALSE(tables);
    EXPECT_EQ(tables.error(), c.error);
  }
  EXPECT_EQ(ip_helper_from_json(Json()), IpHelperTables{});
}

}  // namespace
}  // namespace tarvelix::platform::standin

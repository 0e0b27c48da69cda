#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "platform/standin/ip_helper_json.h"
#include "platform/standin/ip_helper_standin.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

// The first adapter gives every field, while the second adapter and the second route leave most
// out, so one seed covers both values that are carried over and values that are defaulted.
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
  // The seed gives no operStatus for this adapter, and the reader fills in 1.
  const IpAdapterAddresses wifi{.friendly_name = "Wi-Fi", .if_type = 71, .oper_status = 1};
  // Text takes its length plus a terminator, rounded up to 8 bytes. The adapter name counts one
  // byte a character and the other strings two: "Ethernet 2" is 11 * 2 = 22, so 24. The empty
  // adapter name of the second entry adds nothing. The sum is 552 for the first adapter and 472
  // for the second, 1024 in all.
  const auto needed = adapter_addresses_size({ethernet, wifi});
  // 448 each; the name 38 + 1 -> 40; "Intel(R) Ethernet" 36 -> 40; "Ethernet 2" 22 -> 24;
  // "" 2 -> 8; "Wi-Fi" 12 -> 16.
  EXPECT_EQ(needed, 448u + 40 + 40 + 24 + 448 + 8 + 16);

  // At 1023 bytes, one short, the call reports the size it needs and hands out no adapters, not
  // even the one that would fit. Exactly 1024 is enough.
  EXPECT_EQ((*ip_helper)->get_adapters_addresses(needed - 1),
            (AdapterAddressesCall{.result = windows_errors::buffer_overflow.code, .size_needed = needed}));
  EXPECT_EQ((*ip_helper)->get_adapters_addresses(needed), (AdapterAddressesCall{.adapters = {ethernet, wifi}}));

  const auto table = (*ip_helper)->get_ipv4_forward_table();
  EXPECT_EQ(table.result, 0u);
  // The prefix text is split into an address and a length. The second route keeps its family of 23
  // next to an IPv4 address and is still listed: rows are not filtered by family.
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
  // An empty adapter list is answered with a code of its own, even with ample room, while an empty
  // route table is an ordinary success with no rows.
  EXPECT_EQ(empty.get_adapters_addresses(15000), (AdapterAddressesCall{.result = windows_errors::no_data.code}));
  EXPECT_EQ(empty.get_ipv4_forward_table(), ForwardTableCall{});

  // The adapters are kept in this seed so that the failure cannot be put down to an empty list.
  auto failing =
      IpHelperStandin::from_json(Json{{"adapters", seed["adapters"]}, {"adaptersResult", 8}, {"routesResult", 1168}});
  ASSERT_TRUE(failing) << failing.error();
  // The seeded code wins over the buffer size and the seeded rows.
  EXPECT_EQ((*failing)->get_adapters_addresses(0), (AdapterAddressesCall{.result = 8}));
  EXPECT_EQ((*failing)->get_ipv4_forward_table(), (ForwardTableCall{.result = 1168}));
}

TEST(IpHelperStandin, ChangesTheTwoTablesByWindowsRules) {
  // The adapter list matters for the changes below: interface 12 is the one that new addresses and
  // routes may name.
  auto seeded = IpHelperStandin::from_json(Json::parse(R"({
    "adapters": [ { "friendlyName": "Ethernet 2", "ifIndex": 12 } ],
    "unicastAddresses": [
      { "address": "192.168.1.20/24", "interfaceIndex": 12, "interfaceLuid": 7 },
      { "address": "10.0.0.5/8", "interfaceIndex": 12, "prefixOrigin": 3, "suffixOrigin": 3,
        "validLifetime": 86400, "preferredLifetime": 43200, "skipAsSource": true, "dadState": 1 } ],
    "routes": [ { "destination": "0.0.0.0/0", "nextHop": "192.168.1.1", "interfaceIndex": 12 } ] })"));
  ASSERT_TRUE(seeded) << seeded.error();
  auto& ip_helper = **seeded;
  // The seed gives just the address, index and LUID. Both origins of 1 and the state of 4 are what
  // the reader supplies for fields left out.
  const Ipv4UnicastRow first{.interface_luid = 7,
                             .interface_index = 12,
                             .address = {192, 168, 1, 20},
                             .prefix_origin = 1,
                             .suffix_origin = 1,
                             .on_link_prefix_length = 24,
                             .dad_state = 4};
  // Here the seed sets the origins, lifetimes, skipAsSource and state, and they must come through
  // unchanged, including a state other than the default.
  const Ipv4UnicastRow leased{.interface_index = 12,
                              .address = {10, 0, 0, 5},
                              .prefix_origin = 3,
                              .suffix_origin = 3,
                              .valid_lifetime = 86400,
                              .preferred_lifetime = 43200,
                              .on_link_prefix_length = 8,
                              .skip_as_source = true,
                              .dad_state = 1};
  EXPECT_EQ(ip_helper.get_ipv4_unicast_table(), (UnicastTableCall{.rows = {first, leased}}));

  // Creating: the same address with another prefix exists already; an
  // interface outside the list is not found; a new address is preferred.
  auto again = first;
  // Only the prefix differs, 16 against 24, and the row still counts as a duplicate: the prefix
  // length is not part of what identifies an address.
  again.on_link_prefix_length = 16;
  EXPECT_EQ(ip_helper.create_unicast_entry(again), windows_errors::object_already_exists.code);
  auto elsewhere = first;
  elsewhere.interface_index = 13;
  EXPECT_EQ(ip_helper.create_unicast_entry(elsewhere), windows_errors::element_not_found.code);
  // An IPv4 prefix has at most 32 bits, so 33 is refused with 87, the Windows code for an invalid
  // parameter. The interface is valid, which leaves the length as the cause.
  auto too_long = initialized_unicast_row();
  too_long.interface_index = 12;
  too_long.on_link_prefix_length = 33;
  EXPECT_EQ(ip_helper.create_unicast_entry(too_long), 87u);
  auto added = initialized_unicast_row();
  added.interface_index = 12;
  added.address = {192, 168, 1, 30};
  added.on_link_prefix_length = 24;
  EXPECT_EQ(ip_helper.create_unicast_entry(added), windows_errors::success.code);
  added.dad_state = dad_states::preferred;
  EXPECT_EQ(ip_helper.get_ipv4_unicast_table().rows, (std::vector{first, leased, added}));

  // Deleting matches the interface and the address.
  EXPECT_EQ(ip_helper.delete_unicast_entry(elsewhere), windows_errors::element_not_found.code);
  EXPECT_EQ(ip_helper.delete_unicast_entry(first), windows_errors::success.code);
  // Deleting the same row twice is an error the second time, not a silent success.
  EXPECT_EQ(ip_helper.delete_unicast_entry(first), windows_errors::element_not_found.code);
  EXPECT_EQ(ip_helper.get_ipv4_unicast_table().rows, (std::vector{leased, added}));

  const Ipv4ForwardRow old_route{.interface_index = 12, .next_hop = {192, 168, 1, 1}};
  const Ipv4ForwardRow new_route{
      .interface_luid = 7, .interface_index = 12, .next_hop = {192, 168, 1, 254}, .metric = 1};
  EXPECT_EQ(ip_helper.create_forward_entry(old_route), windows_errors::object_already_exists.code);
  EXPECT_EQ(ip_helper.create_forward_entry({.interface_index = 13}), windows_errors::element_not_found.code);
  // The next hop is part of the match: the seeded route has the same destination and interface,
  // yet it is not deleted in place of this one.
  EXPECT_EQ(ip_helper.delete_forward_entry(new_route), windows_errors::element_not_found.code);
  // Two default routes on one interface may stand side by side, so the new one can be added before
  // the old one is removed. After both steps just the new one is left, with its metric and LUID.
  EXPECT_EQ(ip_helper.create_forward_entry(new_route), windows_errors::success.code);
  EXPECT_EQ(ip_helper.delete_forward_entry(old_route), windows_errors::success.code);
  EXPECT_EQ(ip_helper.get_ipv4_forward_table(), (ForwardTableCall{.rows = {new_route}}));
}

TEST(IpHelperStandin, SeededCodesFailEachCallAndChangeNothing) {
  // The five codes differ from each other, so a code used for the wrong call would show up in the
  // checks.
  auto seeded = IpHelperStandin::from_json(Json::parse(R"({
    "adapters": [ { "friendlyName": "Ethernet 2", "ifIndex": 12 } ],
    "unicastAddresses": [ { "address": "192.168.1.20/24", "interfaceIndex": 12 } ],
    "routes": [ { "destination": "0.0.0.0/0", "nextHop": "192.168.1.1", "interfaceIndex": 12 } ],
    "unicastResult": 8, "createUnicastResult": 5, "deleteUnicastResult": 6,
    "createRouteResult": 87, "deleteRouteResult": 1168 })"));
  ASSERT_TRUE(seeded) << seeded.error();
  auto& ip_helper = **seeded;
  // This is a copy taken before the calls, not a reference, so the comparison at the end can
  // reveal a change.
  const auto before = ip_helper.tables();
  EXPECT_EQ(ip_helper.get_ipv4_unicast_table(), (UnicastTableCall{.result = 8}));
  const auto address = before.unicast_addresses.front();
  // An address not yet in the table, on a listed interface, would be accepted without the seeded
  // code, so 5 can only come from the seed. The route created below is chosen the same way.
  auto other = address;
  other.address = {192, 168, 1, 21};
  EXPECT_EQ(ip_helper.create_unicast_entry(other), 5u);
  EXPECT_EQ(ip_helper.delete_unicast_entry(address), 6u);
  // The route exists, which matters because 1168 is also the usual code for an element that is not
  // found. Here it has to be the seeded one.
  const auto route = before.routes.front();
  EXPECT_EQ(ip_helper.create_forward_entry({.interface_index = 12, .next_hop = {192, 168, 1, 2}}), 87u);
  EXPECT_EQ(ip_helper.delete_forward_entry(route), 1168u);
  EXPECT_EQ(ip_helper.tables(), before);
}

TEST(IpHelperJson, RefusesWhatItCannotRead) {
  struct Case {
    const char* seed;
    const char* error;
  };
  // A message leads from the outside in: the list, the entry counted from 0, the field, then the
  // reason. So an unknown field in the second adapter reads "`adapters`: adapter 1: unknown
  // field". Several numbers sit one step past their range: 4294967296 for u32, 65536 for u16 and
  // /33 for a prefix. A physical address needs two digits in each part, joined by colons, with
  // none left hanging at the end.
  const Case cases[] = {
      {R"([])", "invalid type: sequence, expected struct IpHelperTables"},
      {R"({"adapter": []})",
       "unknown field `adapter`, expected one of `adapters`, `adaptersResult`, `routes`, `routesResult`, "
       "`unicastAddresses`, `unicastResult`, `createUnicastResult`, `deleteUnicastResult`, `createRouteResult`, "
       "`deleteRouteResult`"},
      {R"({"adapters": {}})", "`adapters`: invalid type: map, expected a sequence"},
      {R"({"adapters": [{}, {"ifname": "eth0"}]})",
       "`adapters`: adapter 1: unknown field `ifname`, expected one of `adapterName`, `description`, `friendlyName`, "
       "`physicalAddress`, `luid`, `ifIndex`, `ifType`, `operStatus`"},
      {R"({"adapters": [{"adapterName": 5}]})",
       "`adapters`: adapter 0: `adapterName`: invalid type: integer `5`, expected a string"},
      {R"({"adapters": [{"friendlyName": null}]})",
       "`adapters`: adapter 0: `friendlyName`: invalid type: null, expected a string"},
      {R"({"adapters": [{"physicalAddress": "00-1A-2B"}]})",
       "`adapters`: adapter 0: `physicalAddress`: invalid value: string \"00-1A-2B\", expected hexadecimal pairs "
       "joined by `:`"},
      {R"({"adapters": [{"physicalAddress": "00:1A:"}]})",
       "`adapters`: adapter 0: `physicalAddress`: invalid value: string \"00:1A:\", expected hexadecimal pairs "
       "joined by `:`"},
      {R"({"adapters": [{"physicalAddress": "0:1A"}]})",
       "`adapters`: adapter 0: `physicalAddress`: invalid value: string \"0:1A\", expected hexadecimal pairs joined "
       "by `:`"},
      {R"({"adapters": [{"ifIndex": -1}]})",
       "`adapters`: adapter 0: `ifIndex`: invalid value: integer `-1`, expected u32"},
      {R"({"adapters": [{"ifType": 4294967296}]})",
       "`adapters`: adapter 0: `ifType`: invalid value: integer `4294967296`, expected u32"},
      {R"({"routes": [{}]})", "`routes`: route 0: missing field `destination`"},
      {R"({"routes": [{"destination": "0.0.0.0"}]})",
       "`routes`: route 0: `destination`: invalid value: string \"0.0.0.0\", expected an IPv4 prefix a.b.c.d/n"},
      {R"({"routes": [{"destination": "0.0.0.0/33"}]})",
       "`routes`: route 0: `destination`: invalid value: string \"0.0.0.0/33\", expected an IPv4 prefix a.b.c.d/n"},
      {R"({"routes": [{"destination": "0.0.0/0"}]})",
       "`routes`: route 0: `destination`: invalid value: string \"0.0.0/0\", expected an IPv4 prefix a.b.c.d/n"},
      {R"({"routes": [{"destination": "0.0.0.0/0", "nextHop": "::1"}]})",
       "`routes`: route 0: `nextHop`: invalid value: string \"::1\", expected an IPv4 address"},
      {R"({"routes": [{"destination": "0.0.0.0/0", "destinationFamily": 65536}]})",
       "`routes`: route 0: `destinationFamily`: invalid value: integer `65536`, expected u16"},
      {R"({"routesResult": "1168"})", "`routesResult`: invalid type: string \"1168\", expected u32"},
      {R"({"unicastAddresses": [{"interfaceIndex": 12}]})", "`unicastAddresses`: address 0: missing field `address`"},
      {R"({"unicastAddresses": [{"address": "192.168.1.20"}]})",
       "`unicastAddresses`: address 0: `address`: invalid value: string \"192.168.1.20\", expected an IPv4 prefix "
       "a.b.c.d/n"},
      {R"({"unicastAddresses": [{"address": "192.168.1.20/24", "skipAsSource": 1}]})",
       "`unicastAddresses`: address 0: `skipAsSource`: invalid type: integer `1`, expected a boolean"},
      {R"({"unicastAddresses": [{"address": "192.168.1.20/24", "origin": 1}]})",
       "`unicastAddresses`: address 0: unknown field `origin`, expected one of `address`, `interfaceIndex`, "
       "`interfaceLuid`, `prefixOrigin`, `suffixOrigin`, `validLifetime`, `preferredLifetime`, `skipAsSource`, "
       "`dadState`"},
      {R"({"deleteRouteResult": -1})", "`deleteRouteResult`: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    const auto tables = ip_helper_from_json(Json::parse(c.seed));
    // This must stop the test, because reading the error of a result that holds tables is not
    // allowed.
    ASSERT_FALSE(tables);
    EXPECT_EQ(tables.error(), c.error);
  }
  // A default Json is null, and it reads as empty tables, unlike the empty array in the first
  // case, which is refused.
  EXPECT_EQ(ip_helper_from_json(Json()), IpHelperTables{});
}

}  // namespace
}  // namespace tarvelix::platform::standin

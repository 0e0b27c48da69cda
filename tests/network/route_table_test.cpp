// The default-route query over the WMI stand-in's rows: the exact query, the
// signed 16-bit fields, and the one error text for every failure.

#include "network/route_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "platform/standin/wmi_standin.h"
#include "support/host_harness.h"

namespace tarvelix::network {
namespace {

using core::Json;
using platform::WmiRow;
using platform::WmiValue;

// The rows also carry Age, which no expected answer contains, so the tests show that a SELECT *
// result is cut down to the five fields of the answer.
const platform::WmiClass kRouteClass{"Win32_IP4RouteTable",
                                     {"Destination", "Mask", "NextHop", "InterfaceIndex", "Metric1", "Age"}};

// Destination is fixed, so the mask alone tells a default route from another one. Index and metric
// come in as ready-made WmiValues because the cases below vary their type as well as their number.
WmiRow route(const char* mask, const char* next_hop, WmiValue index, WmiValue metric) {
  return WmiRow({{"Destination", WmiValue::text("0.0.0.0")},
                 {"Mask", WmiValue::text(mask)},
                 {"NextHop", WmiValue::text(next_hop)},
                 {"InterfaceIndex", std::move(index)},
                 {"Metric1", std::move(metric)},
                 {"Age", WmiValue::uint32(90)}});
}

TEST(QueryDefaultRoutesWmi, AnswersTheDefaultRoutesInWmisOrder) {
  platform::standin::WmiStandin wmi;
  // The middle row has another mask and must be missing from the answer. The last one holds both
  // ends of the signed 16-bit range, -32768 and 32767, in a 64-bit and an unsigned type: the
  // number has to fit, not the type it arrives in.
  wmi.seed_rows(platform::wmi_namespaces::cimv2, kRouteClass,
                {route("0.0.0.0", "192.168.1.1", WmiValue::sint32(12), WmiValue::uint32(25)),
                 route("255.0.0.0", "0.0.0.0", WmiValue::sint32(12), WmiValue::uint32(1)),
                 route("0.0.0.0", "10.8.0.1", WmiValue::sint64(-32768), WmiValue::uint16(32767))});
  const auto routes = query_default_routes_wmi(wmi);
  ASSERT_TRUE(routes) << routes.error();
  // The text is compared exactly, so the two spaces after WHERE count.
  EXPECT_EQ(wmi.sent_queries().at(0).text, "SELECT * FROM Win32_IP4RouteTable WHERE  Mask=\"0.0.0.0\"");
  // Comparing the dumped text also fixes the order of the keys, which comparing parsed objects
  // could miss.
  EXPECT_EQ(
      Json(*routes).dump(),
      R"([{"Destination":"0.0.0.0","Mask":"0.0.0.0","NextHop":"192.168.1.1","InterfaceIndex":12,"Metric1":25},)"
      R"({"Destination":"0.0.0.0","Mask":"0.0.0.0","NextHop":"10.8.0.1","InterfaceIndex":-32768,"Metric1":32767}])");

  // A class that exists but has no rows is a success with an empty list.
  platform::standin::WmiStandin empty;
  empty.seed_rows(platform::wmi_namespaces::cimv2, kRouteClass, {});
  EXPECT_EQ(query_default_routes_wmi(empty), std::vector<IP4RouteTable>{});
}

TEST(QueryDefaultRoutesWmi, EveryFailureIsTheOneText) {
  // Each row breaks one field: 40000 is above 32767, -32769 is below -32768, and then come a real,
  // a text, a boolean and an empty value where an integer belongs. The last row has an empty
  // NextHop.
  const std::vector<WmiRow> bad_rows = {
      route("0.0.0.0", "192.168.1.1", WmiValue::sint32(12), WmiValue::uint32(40000)),
      route("0.0.0.0", "192.168.1.1", WmiValue::sint32(-32769), WmiValue::uint32(1)),
      route("0.0.0.0", "192.168.1.1", WmiValue::sint32(12), WmiValue::real64(1.0)),
      route("0.0.0.0", "192.168.1.1", WmiValue::text("12"), WmiValue::uint32(1)),
      route("0.0.0.0", "192.168.1.1", WmiValue::boolean(true), WmiValue::uint32(1)),
      route("0.0.0.0", "192.168.1.1", WmiValue(), WmiValue::uint32(1)),
      WmiRow({{"Destination", WmiValue::text("0.0.0.0")},
              {"Mask", WmiValue::text("0.0.0.0")},
              {"NextHop", WmiValue()},
              {"InterfaceIndex", WmiValue::sint32(1)},
              {"Metric1", WmiValue::sint32(1)}}),
  };
  const std::unexpected<std::string> failed("query wmi network adapter info error");
  for (const auto& bad : bad_rows) {
    platform::standin::WmiStandin wmi;
    // A good row goes in first, so the test shows that one bad row fails the whole query and no
    // partial list comes back.
    wmi.seed_rows(platform::wmi_namespaces::cimv2, kRouteClass,
                  {route("0.0.0.0", "192.168.1.1", WmiValue::sint32(12), WmiValue::uint32(25)), bad});
    EXPECT_EQ(query_default_routes_wmi(wmi), failed);
  }
  // Nothing is seeded here, so the class itself is unknown; unlike the seeded class without rows,
  // that is a failure.
  platform::standin::WmiStandin without_class;
  EXPECT_EQ(query_default_routes_wmi(without_class), failed);
}

TEST(QueryIpv4RouteTableCommand, AnswersTheRowsThroughTheHost) {
  test_support::HostOptions options;
  // The negative index must keep its sign through the command's JSON answer.
  options.seed = [](platform::TestPlatform& platform) {
    platform.standins().wmi->seed_rows(platform::wmi_namespaces::cimv2, kRouteClass,
                                       {route("0.0.0.0", "192.168.1.1", WmiValue::sint32(-3), WmiValue::uint32(25))});
  };
  test_support::Host host(options);
  EXPECT_EQ(host.call("query_ipv4_route_table"),
            Json::parse(R"({"ok": [{"Destination": "0.0.0.0", "Mask": "0.0.0.0", "NextHop": "192.168.1.1",
                                    "InterfaceIndex": -3, "Metric1": 25}]})"));
}

}  // namespace
}  // namespace tarvelix::network

/*
 * Fetches the default routes with one WQL query and turns each WMI row into a record with 16-bit
 * numbers. The result is all or nothing: a failed query or a single unreadable row discards the
 * routes gathered so far and answers one fixed text. The field table at namespace level ties the
 * record's members to their JSON keys.
 */
#include "network/route_table.h"

#include <limits>

#include "core/record_json.h"
#include "platform/windows/wmi_client.h"
#include "platform/windows/wmi_fields.h"

namespace tarvelix::network {
namespace {

// Two blanks after WHERE, the quotes part of the text: 55 characters.
constexpr std::string_view kDefaultRoutesWql = "SELECT * FROM Win32_IP4RouteTable WHERE  Mask=\"0.0.0.0\"";
// Stops the build if an edit changes the length, for example by losing the second blank, which
// would give 54.
static_assert(kDefaultRoutesWql.size() == 55);

constexpr std::string_view kRouteQueryError = "query wmi network adapter info error";

std::expected<IP4RouteTable, std::string> read_route(const platform::WmiRow& row) {
  // These bounds, -32768 to 32767, go into both integer reads, so the casts to 16 bits at the end
  // cannot change a value.
  constexpr std::int64_t lowest = std::numeric_limits<std::int16_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int16_t>::max();
  auto destination = platform::text_field(row, "Destination");
  auto mask = platform::text_field(row, "Mask");
  auto next_hop = platform::text_field(row, "NextHop");
  const auto interface_index = platform::integer_field(row, "InterfaceIndex", lowest, highest);
  const auto metric = platform::integer_field(row, "Metric1", lowest, highest);
  // This tests for presence, not for content: a metric of 0 passes.
  if (!destination || !mask || !next_hop || !interface_index || !metric) {
    return std::unexpected(std::string(kRouteQueryError));
  }
  return IP4RouteTable{std::move(*destination), std::move(*mask), std::move(*next_hop),
                       static_cast<std::int16_t>(*interface_index), static_cast<std::int16_t>(*metric)};
}

}  // namespace

constexpr auto ip4_route_table_fields = core::fields(
    core::field("Destination", &IP4RouteTable::Destination), core::field("Mask", &IP4RouteTable::Mask),
    core::field("NextHop", &IP4RouteTable::NextHop), core::field("InterfaceIndex", &IP4RouteTable::InterfaceIndex),
    core::field("Metric1", &IP4RouteTable::Metric1));

void to_json(core::Json& json, const IP4RouteTable& route) { json = core::record_json(route, ip4_route_table_fields); }

std::expected<std::vector<IP4RouteTable>, std::string> query_default_routes_wmi(platform::Wmi& wmi) {
  const auto rows = platform::query_cimv2(wmi, kDefaultRoutesWql);
  if (!rows) return std::unexpected(std::string(kRouteQueryError));
  std::vector<IP4RouteTable> routes;
  routes.reserve(rows->size());
  for (const auto& row : *rows) {
    auto route = read_route(row);
    if (!route) return std::unexpected(std::move(route.error()));
    routes.push_back(std::move(*route));
  }
  // A query without matching rows ends here with an empty list, which is a success.
  return routes;
}

}  // namespace tarvelix::network

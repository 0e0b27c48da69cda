#include "platform/linux/win32_ip4_route_table.h"

#include <limits>

#include "platform/ip_helper.h"

namespace tarvelix::platform {
namespace {

WmiValue sint32_as_is(std::uint32_t value) {
  return value <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
             ? WmiValue::sint32(static_cast<std::int32_t>(value))
             : WmiValue::uint32(value);
}

}  // namespace

WmiClass win32_ip4_route_table_class() {
  return {"Win32_IP4RouteTable",
          {"Destination", "InterfaceIndex", "Mask", "Metric1", "Metric2", "Metric3", "Metric4", "Metric5", "Name",
           "NextHop"}};
}

WmiRow ip4_route_row(const Ipv4Route& route) {
  const auto destination = ipv4_text(route.destination);
  const auto unused = WmiValue::sint32(-1);
  return WmiRow({
      {"Destination", WmiValue::text(destination)},
      {"InterfaceIndex", sint32_as_is(route.interface_index)},
      {"Mask", WmiValue::text(ipv4_text(prefix_mask(route.prefix_length)))},
      {"Metric1", sint32_as_is(route.metric)},
      {"Metric2", unused},
      {"Metric3", unused},
      {"Metric4", unused},
      {"Metric5", unused},
      {"Name", WmiValue::text(destination)},
      {"NextHop", WmiValue::text(ipv4_text(route.gateway))},
  });
}

WmiRowSource linux_ip4_route_rows() {
  return []() -> std::expected<std::vector<WmiRow>, WmiError> {
    const auto routes = dump_ipv4_routes();
    if (!routes) return std::unexpected(WmiError{wbem_errors::failed, routes.error()});
    std::vector<WmiRow> rows;
    rows.reserve(routes->size());
    for (const auto& route : *routes) rows.push_back(ip4_route_row(route));
    return rows;
  };
}

}  // namespace tarvelix::platform

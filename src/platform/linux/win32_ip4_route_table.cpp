#include "platform/linux/win32_ip4_route_table.h"

#include <limits>

namespace tarvelix::platform {
namespace {

std::string dotted(const std::array<std::uint8_t, 4>& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
         std::to_string(address[3]);
}

std::array<std::uint8_t, 4> prefix_mask(std::uint8_t prefix_length) {
  std::array<std::uint8_t, 4> mask{};
  for (std::uint8_t bit = 0; bit < prefix_length && bit < 32; ++bit) {
    mask[bit / 8] = static_cast<std::uint8_t>(mask[bit / 8] | (0x80 >> (bit % 8)));
  }
  return mask;
}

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
  const auto destination = dotted(route.destination);
  const auto unused = WmiValue::sint32(-1);
  return WmiRow({
      {"Destination", WmiValue::text(destination)},
      {"InterfaceIndex", sint32_as_is(route.interface_index)},
      {"Mask", WmiValue::text(dotted(prefix_mask(route.prefix_length)))},
      {"Metric1", sint32_as_is(route.metric)},
      {"Metric2", unused},
      {"Metric3", unused},
      {"Metric4", unused},
      {"Metric5", unused},
      {"Name", WmiValue::text(destination)},
      {"NextHop", WmiValue::text(dotted(route.gateway))},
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

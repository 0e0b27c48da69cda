#pragma once
// The IPv4 default routes as WMI reports them (Win32_IP4RouteTable rows
// whose mask is 0.0.0.0).

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/wmi.h"

namespace tarvelix::network {

// Keys and JSON order are the WMI property names.
struct IP4RouteTable {
  std::string Destination;
  std::string Mask;
  std::string NextHop;
  std::int16_t InterfaceIndex = 0;  // 16 bits as the record holds them:
  std::int16_t Metric1 = 0;         // a wider value fails the whole query

  friend bool operator==(const IP4RouteTable&, const IP4RouteTable&) = default;
};

void to_json(core::Json& json, const IP4RouteTable& route);

// Blocking; rows in WMI's order. Every failure is the one text
// "query wmi network adapter info error", without detail.
std::expected<std::vector<IP4RouteTable>, std::string> query_default_routes_wmi(platform::Wmi& wmi);

}  // namespace tarvelix::network

#pragma once
// The class Win32_IP4RouteTable read from this Linux machine: the IPv4
// unicast routes of the main table, in the kernel's order, with the class's
// types (InterfaceIndex and the metrics sint32). Metric1 is the route's
// metric as the kernel gives it, so one above 32767 reaches readers that
// hold 16 bits as it is (a metric beyond sint32 comes as uint32); Metric2
// to Metric5 are -1, unused, as on Windows.

#include "platform/linux/rtnetlink.h"
#include "platform/windows/row_source_wmi.h"

namespace tarvelix::platform {

WmiClass win32_ip4_route_table_class();

// A failed netlink read fails the query with wbem_errors::failed.
WmiRowSource linux_ip4_route_rows();

WmiRow ip4_route_row(const Ipv4Route& route);

}  // namespace tarvelix::platform

#pragma once
// The classes Win32_NetworkAdapter and Win32_NetworkAdapterConfiguration
// read from this Linux machine: one row per interface other than loopback
// (which Windows does not list as an adapter), from the adapter mapping of
// adapter_view.h. Index (and DeviceID) is the kernel interface index, the
// key that joins the two classes; a configuration's IPEnabled says whether
// the link is set up.

#include "platform/linux/linux_adapters.h"
#include "platform/windows/row_source_wmi.h"

namespace tarvelix::platform {

WmiClass win32_network_adapter_class();
WmiClass win32_network_adapter_configuration_class();

// A failed netlink read fails the query with wbem_errors::failed.
WmiRowSource linux_network_adapter_rows(LinuxAdapterSource source);
// `host_name` goes into each row's __PATH
// (\\HOST\root\cimv2:Win32_NetworkAdapterConfiguration.Index=3).
WmiRowSource linux_network_adapter_configuration_rows(LinuxAdapterSource source, std::string host_name);

// Win32_NetworkAdapterConfiguration.SetDNSServerSearchOrder. The kernel
// keeps no DNS servers per link: every link takes the system resolver's, as
// an adapter whose servers come from DHCP does. So the DHCP form (no
// DNSServerSearchOrder) answers ReturnValue 0 with nothing to change, and a
// list of servers answers 64, the code of a method this platform does not
// support.
WmiMethod linux_set_dns_server_search_order();

// The row of each class for one adapter.
WmiRow network_adapter_row(const AdapterView& adapter);
WmiRow network_adapter_configuration_row(const AdapterView& adapter, std::string_view host_name);

}  // namespace tarvelix::platform

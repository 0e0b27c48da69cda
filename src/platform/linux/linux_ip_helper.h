#pragma once
// The IP Helper lists of this Linux machine, each call read afresh through
// the adapter mapping of adapter_view.h: every link is an adapter named
// "{GUID}", and the IPv4 unicast routes of the main table are the forward
// table, a route's metric (its priority) kept as the kernel gives it. A
// failed netlink read answers ERROR_GEN_FAILURE (31).

#include <memory>

#include "platform/ip_helper.h"
#include "platform/linux/linux_adapters.h"

namespace tarvelix::platform {

std::shared_ptr<IpHelper> make_linux_ip_helper(LinuxAdapterSource source);

// The adapter list's entry for one adapter of the mapping.
IpAdapterAddresses adapter_addresses_of(const AdapterView& adapter);

}  // namespace tarvelix::platform

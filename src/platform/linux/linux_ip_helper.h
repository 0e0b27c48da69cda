#pragma once
// The IP Helper of this Linux machine, each call read afresh through the
// adapter mapping of adapter_view.h: every link is an adapter named
// "{GUID}"; the IPv4 unicast routes of the main table are the forward
// table, a route's metric (its priority) kept as the kernel gives it; the
// links' IPv4 addresses are the unicast address table. A failed netlink
// read answers ERROR_GEN_FAILURE (31).
//
// Addresses: a permanent one (IFA_F_PERMANENT, set by hand) has the manual
// origins, one with a lifetime (a DHCP client's lease) the DHCP origins;
// tentative, failed and deprecated addresses have those DAD states, the
// rest are preferred. The changes go to the kernel as netlink requests:
// a created address is permanent unless the row gives it lifetimes, a
// created route is a static route of the main table with the row's metric
// as its priority. Deleting an address first sets the link's
// promote_secondaries, since Windows never takes other addresses along
// with the one deleted. The kernel's errno becomes the Windows code:
// EEXIST object_already_exists, ENOENT, ESRCH, EADDRNOTAVAIL and ENODEV
// not_found, EPERM and EACCES access_denied, EINVAL, ERANGE and
// ENETUNREACH invalid_parameter, every other one gen_failure.

#include <memory>

#include "platform/ip_helper.h"
#include "platform/linux/linux_adapters.h"

namespace tarvelix::platform {

std::shared_ptr<IpHelper> make_linux_ip_helper(LinuxAdapterSource source);

// The adapter list's entry for one adapter of the mapping.
IpAdapterAddresses adapter_addresses_of(const AdapterView& adapter);

}  // namespace tarvelix::platform

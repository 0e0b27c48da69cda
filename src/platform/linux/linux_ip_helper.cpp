/*
 * Answers the IP Helper calls from the kernel's state, turning rtnetlink dumps into Windows rows
 * and Windows rows into rtnetlink changes. The route and address tables each come from two dumps,
 * joined by interface index to find the LUID. Changes also go by index, and removals of addresses
 * share one path that first protects the rest of the subnet. A failed read gives gen_failure,
 * while the errno of a failed change is translated by ip_helper_code.
 */
#include "platform/linux/linux_ip_helper.h"

#include <linux/if_addr.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {
namespace {

// Several causes share one code: a route that is not there (ESRCH) and an interface that is gone
// (ENODEV) both become element_not_found. An errno without a case of its own ends as gen_failure.
std::uint32_t ip_helper_code(const std::expected<void, int>& change) {
  if (change) return windows_errors::success.code;
  switch (change.error()) {
    case EEXIST: return windows_errors::object_already_exists.code;
    case ENOENT:
    case ESRCH:
    case EADDRNOTAVAIL:
    case ENODEV: return windows_errors::element_not_found.code;
    case EPERM:
    case EACCES: return windows_errors::access_denied.code;
    case EINVAL:
    case ERANGE:
    case ENETUNREACH: return windows_errors::invalid_parameter.code;
    default: return windows_errors::gen_failure.code;
  }
}

// The flags can be set together, so the order of the tests decides: an address that is both
// tentative and failed is reported as a duplicate, not as still being checked.
std::uint32_t dad_state_of(std::uint32_t flags) {
  if (flags & IFA_F_DADFAILED) return dad_states::duplicate;
  if (flags & IFA_F_TENTATIVE) return dad_states::tentative;
  if (flags & IFA_F_DEPRECATED) return dad_states::deprecated;
  return dad_states::preferred;
}

Ipv4UnicastRow unicast_row_of(const Ipv4Address& address, std::uint64_t luid) {
  // The origin is inferred from the lifetime. An address without IFA_F_PERMANENT is one that can
  // expire, and it is shown as coming from DHCP whoever added it.
  const auto origin = (address.flags & IFA_F_PERMANENT) ? address_origins::manual : address_origins::dhcp;
  return {
      .interface_luid = luid,
      .interface_index = address.interface_index,
      .address = address.address,
      .prefix_origin = origin,
      .suffix_origin = origin,
      .valid_lifetime = address.valid_lifetime,
      .preferred_lifetime = address.preferred_lifetime,
      .on_link_prefix_length = address.prefix_length,
      .dad_state = dad_state_of(address.flags),
  };
}

std::uint64_t luid_of(const std::vector<AdapterView>& adapters, std::uint32_t index) {
  const auto adapter = std::ranges::find(adapters, index, &AdapterView::if_index);
  // The adapters and the table are dumped separately, so an interface may appear or vanish in
  // between. Its rows are kept with LUID 0 instead of being dropped.
  return adapter == adapters.end() ? 0 : adapter->luid;
}

// Serves both adding and deleting, so a deletion also names the next hop and metric, not just the
// destination. The interface is chosen by its index alone.
Ipv4Route route_of(const Ipv4ForwardRow& row) {
  return {.destination = row.destination,
          .prefix_length = row.prefix_length,
          .gateway = row.next_hop,
          .interface_index = row.interface_index,
          .metric = row.metric};
}

class LinuxIpHelper final : public IpHelper {
 public:
  explicit LinuxIpHelper(LinuxAdapterSource source) : source_(std::move(source)) {}

  AdapterAddressesCall get_adapters_addresses(std::uint32_t buffer_size) const override {
    const auto adapters = read_adapters(source_);
    if (!adapters) return {.result = windows_errors::gen_failure.code};
    std::vector<IpAdapterAddresses> list;
    list.reserve(adapters->size());
    // Loopback stays in this list, unlike in the list of network class devices.
    for (const auto& adapter : *adapters) list.push_back(adapter_addresses_of(adapter));
    return answer_adapter_addresses(std::move(list), buffer_size);
  }

  ForwardTableCall get_ipv4_forward_table() const override {
    const auto adapters = read_adapters(source_);
    const auto routes = dump_ipv4_routes();
    // Either failure fails the whole call, so a caller never gets routes whose LUIDs are missing
    // because the adapters could not be read.
    if (!adapters || !routes) return {.result = windows_errors::gen_failure.code};
    ForwardTableCall table;
    for (const auto& route : *routes) {
      table.rows.push_back({
          .interface_luid = luid_of(*adapters, route.interface_index),
          .interface_index = route.interface_index,
          .destination = route.destination,
          .prefix_length = route.prefix_length,
          .next_hop = route.gateway,
          .metric = route.metric,
      });
    }
    return table;
  }

  UnicastTableCall get_ipv4_unicast_table() const override {
    const auto adapters = read_adapters(source_);
    const auto addresses = dump_ipv4_addresses();
    if (!adapters || !addresses) return {.result = windows_errors::gen_failure.code};
    UnicastTableCall table;
    for (const auto& address : *addresses) {
      table.rows.push_back(unicast_row_of(address, luid_of(*adapters, address.interface_index)));
    }
    return table;
  }

  std::uint32_t create_unicast_entry(const Ipv4UnicastRow& row) override {
    // The prefix counts bits of a 32-bit address, so 0 to 32 pass.
    if (row.on_link_prefix_length > 32) return windows_errors::invalid_parameter.code;
    const auto addresses = dump_ipv4_addresses();
    if (!addresses) return windows_errors::gen_failure.code;
    // May hold several entries, since the same address can be there once for each prefix.
    std::vector<Ipv4Address> held;
    std::ranges::copy_if(*addresses, std::back_inserter(held), [&](const Ipv4Address& address) {
      return address.interface_index == row.interface_index && address.address == row.address;
    });
    // Windows holds an address once and takes a new mask from the interface's
    // key; the kernel holds it once per prefix and these keys keep no values.
    // So an address held with another prefix is added with the new one, then
    // the old entry goes: the address answers with the prefix asked for.
    const bool kept = std::ranges::any_of(
        held, [&](const Ipv4Address& address) { return address.prefix_length == row.on_link_prefix_length; });
    // Adding before removing means that a refused addition leaves the old entries in place. An
    // entry that is kept is not written again, so the row's lifetimes reach the kernel only with a
    // new one.
    if (!kept) {
      const auto added = ip_helper_code(add_ipv4_address({.interface_index = row.interface_index,
                                                          .address = row.address,
                                                          .prefix_length = row.on_link_prefix_length,
                                                          .valid_lifetime = row.valid_lifetime,
                                                          .preferred_lifetime = row.preferred_lifetime}));
      if (added != windows_errors::success.code) return added;
    }
    // Runs for a kept address too: with /24 and /16 both held and /24 requested, /16 still goes. A
    // failure here returns after the new entry is in place.
    for (const auto& old : held) {
      if (old.prefix_length == row.on_link_prefix_length) continue;
      if (const auto removed = remove_address(old.interface_index, old.address, old.prefix_length);
          removed != windows_errors::success.code) {
        return removed;
      }
    }
    return kept ? windows_errors::object_already_exists.code : windows_errors::success.code;
  }

  std::uint32_t delete_unicast_entry(const Ipv4UnicastRow& row) override {
    return remove_address(row.interface_index, row.address, row.on_link_prefix_length);
  }

  std::uint32_t create_forward_entry(const Ipv4ForwardRow& row) override {
    // Prefix length 0 is allowed, as a default route needs it.
    if (row.prefix_length > 32 || row.destination_family != address_family_inet) {
      return windows_errors::invalid_parameter.code;
    }
    return ip_helper_code(add_ipv4_route(route_of(row)));
  }

  std::uint32_t delete_forward_entry(const Ipv4ForwardRow& row) override {
    return ip_helper_code(delete_ipv4_route(route_of(row)));
  }

 private:
  // The other addresses of the subnet stay when the primary one goes.
  static std::uint32_t remove_address(std::uint32_t index, const std::array<std::uint8_t, 4>& address,
                                      std::uint8_t prefix_length) {
    // By default the kernel deletes a subnet's secondary addresses together with its primary one.
    // Promotion makes a secondary take over, so it has to be on before the deletion, and if it
    // cannot be set nothing is deleted. The setting stays on afterwards.
    if (auto promoted = set_promote_secondaries(index, true); !promoted) return ip_helper_code(promoted);
    return ip_helper_code(
        delete_ipv4_address({.interface_index = index, .address = address, .prefix_length = prefix_length}));
  }

  // Fixed for the object's life; what changes between calls is the kernel state read through it.
  const LinuxAdapterSource source_;
};

}  // namespace

// The view's GUID has no braces. They are added here just as in network_class_device_of, so the
// two texts for one adapter match.
IpAdapterAddresses adapter_addresses_of(const AdapterView& adapter) {
  return {
      .adapter_name = "{" + adapter.guid + "}",
      .description = adapter.description,
      .friendly_name = adapter.connection_name,
      .physical_address = adapter.physical_address,
      .luid = adapter.luid,
      .if_index = adapter.if_index,
      .if_type = adapter.if_type,
      .oper_status = adapter.oper_status,
  };
}

std::shared_ptr<IpHelper> make_linux_ip_helper(LinuxAdapterSource source) {
  return std::make_shared<LinuxIpHelper>(std::move(source));
}

}  // namespace tarvelix::platform

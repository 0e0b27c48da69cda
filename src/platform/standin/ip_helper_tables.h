#pragma once
// The stand-in IP Helper's content and rules, without locking: the adapter
// list, the IPv4 forward table and the IPv4 unicast address table of a
// Windows machine, the changes the unicast address and forward entry
// functions make to the two tables, and a code each call fails with
// instead, as a test seeds them.
//
// The change rules, as Windows answers them: an interface is named by its
// index, which must be an adapter of the list (else not_found); creating
// what the table already has (the same address on the interface; the same
// prefix and next hop on the interface) answers object_already_exists, a
// prefix length above 32 invalid_parameter; deleting what the table does
// not have answers not_found. A new address is preferred at once (no
// duplicate address detection here). Creating an address adds no on-link
// route: the forward table changes only through the forward entry calls.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ip_helper.h"

namespace tarvelix::platform::standin {

struct IpHelperTables {
  std::vector<IpAdapterAddresses> adapters{};
  // Answered by every adapter-list call in place of the list's own code.
  std::optional<std::uint32_t> adapters_result{};
  std::vector<Ipv4ForwardRow> routes{};
  // Answered by every forward-table call in place of success.
  std::optional<std::uint32_t> routes_result{};
  std::vector<Ipv4UnicastRow> unicast_addresses{};
  // Answered by every unicast-table call in place of success.
  std::optional<std::uint32_t> unicast_result{};
  // Answered by every call of that change function, which then changes nothing.
  std::optional<std::uint32_t> create_unicast_result{};
  std::optional<std::uint32_t> delete_unicast_result{};
  std::optional<std::uint32_t> create_route_result{};
  std::optional<std::uint32_t> delete_route_result{};

  friend bool operator==(const IpHelperTables&, const IpHelperTables&) = default;
};

// The seeded code when there is one, else the list's answer for that
// buffer (no_data, buffer_overflow with the size needed, or success).
AdapterAddressesCall answer_adapter_list(const IpHelperTables& tables, std::uint32_t buffer_size);
// The seeded code with no rows when there is one, else success and the rows.
ForwardTableCall answer_forward_table(const IpHelperTables& tables);
UnicastTableCall answer_unicast_table(const IpHelperTables& tables);

std::uint32_t create_unicast_address(IpHelperTables& tables, const Ipv4UnicastRow& row);
std::uint32_t delete_unicast_address(IpHelperTables& tables, const Ipv4UnicastRow& row);
std::uint32_t create_route(IpHelperTables& tables, const Ipv4ForwardRow& row);
std::uint32_t delete_route(IpHelperTables& tables, const Ipv4ForwardRow& row);

}  // namespace tarvelix::platform::standin

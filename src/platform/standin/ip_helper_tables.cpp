/*
 * Answers the IP Helper calls from plain tables passed in by the caller. In each call a seeded
 * result code comes first and skips all other work. Without one, queries return the stored lists,
 * while changes compare rows by their identifying fields, edit the vectors and report a Windows
 * error code. Nothing here locks, so calls that share tables must be serialised by the caller.
 */
#include "platform/standin/ip_helper_tables.h"

#include <algorithm>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform::standin {
namespace {

namespace codes = windows_errors;

bool has_interface(const IpHelperTables& tables, std::uint32_t index) {
  return std::ranges::any_of(tables.adapters,
                             [&](const IpAdapterAddresses& adapter) { return adapter.if_index == index; });
}

auto same_address(const Ipv4UnicastRow& row) {
  return [&row](const Ipv4UnicastRow& other) {
    return other.interface_index == row.interface_index && other.address == row.address;
  };
}

auto same_route(const Ipv4ForwardRow& row) {
  return [&row](const Ipv4ForwardRow& other) {
    return other.interface_index == row.interface_index && other.destination_family == row.destination_family &&
           other.destination == row.destination && other.prefix_length == row.prefix_length &&
           other.next_hop == row.next_hop;
  };
}

}  // namespace

AdapterAddressesCall answer_adapter_list(const IpHelperTables& tables, std::uint32_t buffer_size) {
  if (tables.adapters_result) return {.result = *tables.adapters_result};
  return answer_adapter_addresses(tables.adapters, buffer_size);
}

ForwardTableCall answer_forward_table(const IpHelperTables& tables) {
  if (tables.routes_result) return {.result = *tables.routes_result};
  return {.rows = tables.routes};
}

UnicastTableCall answer_unicast_table(const IpHelperTables& tables) {
  if (tables.unicast_result) return {.result = *tables.unicast_result};
  return {.rows = tables.unicast_addresses};
}

std::uint32_t create_unicast_address(IpHelperTables& tables, const Ipv4UnicastRow& row) {
  if (tables.create_unicast_result) return *tables.create_unicast_result;
  // The order of checks decides the code: a prefix length of 33 on an unknown interface answers
  // invalid_parameter, not element_not_found.
  if (row.on_link_prefix_length > 32) return codes::invalid_parameter.code;
  if (!has_interface(tables, row.interface_index)) return codes::element_not_found.code;
  if (std::ranges::any_of(tables.unicast_addresses, same_address(row))) return codes::object_already_exists.code;
  // The caller's row is const, so the state is set on a copy.
  auto added = row;
  added.dad_state = dad_states::preferred;
  tables.unicast_addresses.push_back(added);
  return codes::success.code;
}

std::uint32_t delete_unicast_address(IpHelperTables& tables, const Ipv4UnicastRow& row) {
  if (tables.delete_unicast_result) return *tables.delete_unicast_result;
  // Removes every match, as seeded tables may hold duplicates that the create call would refuse.
  const auto erased = std::erase_if(tables.unicast_addresses, same_address(row));
  return erased == 0 ? codes::element_not_found.code : codes::success.code;
}

std::uint32_t create_route(IpHelperTables& tables, const Ipv4ForwardRow& row) {
  if (tables.create_route_result) return *tables.create_route_result;
  if (row.prefix_length > 32) return codes::invalid_parameter.code;
  if (!has_interface(tables, row.interface_index)) return codes::element_not_found.code;
  if (std::ranges::any_of(tables.routes, same_route(row))) return codes::object_already_exists.code;
  tables.routes.push_back(row);
  return codes::success.code;
}

std::uint32_t delete_route(IpHelperTables& tables, const Ipv4ForwardRow& row) {
  if (tables.delete_route_result) return *tables.delete_route_result;
  // The interface is not looked up: an index without routes simply matches nothing and answers
  // element_not_found.
  const auto erased = std::erase_if(tables.routes, same_route(row));
  return erased == 0 ? codes::element_not_found.code : codes::success.code;
}

}  // namespace tarvelix::platform::standin

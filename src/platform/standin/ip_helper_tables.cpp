#include "platform/standin/ip_helper_tables.h"

#include <algorithm>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform::standin {
namespace {

using namespace ip_helper_results;

bool has_interface(const IpHelperTables& tables, std::uint32_t index) {
  return std::ranges::any_of(tables.adapters, [&](const IpAdapterAddresses& adapter) { return adapter.if_index == index; });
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
  if (row.on_link_prefix_length > 32) return windows_errors::invalid_parameter.code;
  if (!has_interface(tables, row.interface_index)) return not_found;
  if (std::ranges::any_of(tables.unicast_addresses, same_address(row))) return object_already_exists;
  auto added = row;
  added.dad_state = dad_states::preferred;
  tables.unicast_addresses.push_back(added);
  return success;
}

std::uint32_t delete_unicast_address(IpHelperTables& tables, const Ipv4UnicastRow& row) {
  if (tables.delete_unicast_result) return *tables.delete_unicast_result;
  return std::erase_if(tables.unicast_addresses, same_address(row)) == 0 ? not_found : success;
}

std::uint32_t create_route(IpHelperTables& tables, const Ipv4ForwardRow& row) {
  if (tables.create_route_result) return *tables.create_route_result;
  if (row.prefix_length > 32) return windows_errors::invalid_parameter.code;
  if (!has_interface(tables, row.interface_index)) return not_found;
  if (std::ranges::any_of(tables.routes, same_route(row))) return object_already_exists;
  tables.routes.push_back(row);
  return success;
}

std::uint32_t delete_route(IpHelperTables& tables, const Ipv4ForwardRow& row) {
  if (tables.delete_route_result) return *tables.delete_route_result;
  return std::erase_if(tables.routes, same_route(row)) == 0 ? not_found : success;
}

}  // namespace tarvelix::platform::standin

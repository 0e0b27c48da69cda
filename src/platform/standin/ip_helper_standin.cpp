/*
 * Puts one mutex around a set of seeded tables: queries, changes and copies take the lock, and the
 * answers come from the free functions of ip_helper_tables.h. The checks and the write of a change
 * therefore run as one step, and a query sees the tables either before or after it.
 */
#include "platform/standin/ip_helper_standin.h"

#include <utility>

#include "platform/standin/ip_helper_json.h"

namespace tarvelix::platform::standin {

IpHelperStandin::IpHelperStandin(IpHelperTables tables) : tables_(std::move(tables)) {}

std::expected<std::shared_ptr<IpHelperStandin>, std::string> IpHelperStandin::from_json(const core::Json& seed) {
  auto tables = ip_helper_from_json(seed);
  // A seed that does not parse passes its error on and creates no object.
  if (!tables) return std::unexpected(tables.error());
  return std::make_shared<IpHelperStandin>(*std::move(tables));
}

// The seeded result codes go with the rows, so an earlier failure code ends unless the new tables
// carry it too.
void IpHelperStandin::seed(IpHelperTables tables) {
  std::lock_guard lock(mutex_);
  tables_ = std::move(tables);
}

AdapterAddressesCall IpHelperStandin::get_adapters_addresses(std::uint32_t buffer_size) const {
  std::lock_guard lock(mutex_);
  return answer_adapter_list(tables_, buffer_size);
}

ForwardTableCall IpHelperStandin::get_ipv4_forward_table() const {
  std::lock_guard lock(mutex_);
  return answer_forward_table(tables_);
}

UnicastTableCall IpHelperStandin::get_ipv4_unicast_table() const {
  std::lock_guard lock(mutex_);
  return answer_unicast_table(tables_);
}

std::uint32_t IpHelperStandin::create_unicast_entry(const Ipv4UnicastRow& row) {
  std::lock_guard lock(mutex_);
  return create_unicast_address(tables_, row);
}

std::uint32_t IpHelperStandin::delete_unicast_entry(const Ipv4UnicastRow& row) {
  std::lock_guard lock(mutex_);
  return delete_unicast_address(tables_, row);
}

std::uint32_t IpHelperStandin::create_forward_entry(const Ipv4ForwardRow& row) {
  std::lock_guard lock(mutex_);
  return create_route(tables_, row);
}

std::uint32_t IpHelperStandin::delete_forward_entry(const Ipv4ForwardRow& row) {
  std::lock_guard lock(mutex_);
  return delete_route(tables_, row);
}

IpHelperTables IpHelperStandin::tables() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released, so later changes do not reach it.
  return tables_;
}

}  // namespace tarvelix::platform::standin

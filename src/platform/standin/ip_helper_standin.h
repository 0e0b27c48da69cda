#pragma once
// The stand-in IP Helper: the lists a test seeds (in code or from the JSON
// form of ip_helper_json.h), answered by the rules of ip_helper_tables.h.
// It starts empty: the adapter list answers no_data, the two tables no rows.
// Safe to use from several threads.

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "core/json.h"
#include "platform/ip_helper.h"
#include "platform/standin/ip_helper_tables.h"

namespace tarvelix::platform::standin {

class IpHelperStandin final : public IpHelper {
 public:
  IpHelperStandin() = default;
  explicit IpHelperStandin(IpHelperTables tables);

  // The error names the entry at fault.
  static std::expected<std::shared_ptr<IpHelperStandin>, std::string> from_json(const core::Json& seed);

  // Replaces everything seeded before.
  void seed(IpHelperTables tables);

  AdapterAddressesCall get_adapters_addresses(std::uint32_t buffer_size) const override;
  ForwardTableCall get_ipv4_forward_table() const override;
  UnicastTableCall get_ipv4_unicast_table() const override;
  std::uint32_t create_unicast_entry(const Ipv4UnicastRow& row) override;
  std::uint32_t delete_unicast_entry(const Ipv4UnicastRow& row) override;
  std::uint32_t create_forward_entry(const Ipv4ForwardRow& row) override;
  std::uint32_t delete_forward_entry(const Ipv4ForwardRow& row) override;

  // What the tables hold now.
  IpHelperTables tables() const;

 private:
  mutable std::mutex mutex_;
  IpHelperTables tables_;
};

}  // namespace tarvelix::platform::standin

#pragma once
// The stand-in IP Helper's content and rules, without locking: the adapter
// list and the IPv4 forward table of a Windows machine, and a code each
// list call fails with instead, as a test seeds them.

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

  friend bool operator==(const IpHelperTables&, const IpHelperTables&) = default;
};

// The seeded code when there is one, else the list's answer for that
// buffer (no_data, buffer_overflow with the size needed, or success).
AdapterAddressesCall answer_adapter_list(const IpHelperTables& tables, std::uint32_t buffer_size);
// The seeded code with no rows when there is one, else success and the rows.
ForwardTableCall answer_forward_table(const IpHelperTables& tables);

}  // namespace tarvelix::platform::standin

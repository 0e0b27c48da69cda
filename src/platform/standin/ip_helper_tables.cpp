#include "platform/standin/ip_helper_tables.h"

namespace tarvelix::platform::standin {

AdapterAddressesCall answer_adapter_list(const IpHelperTables& tables, std::uint32_t buffer_size) {
  if (tables.adapters_result) return {.result = *tables.adapters_result};
  return answer_adapter_addresses(tables.adapters, buffer_size);
}

ForwardTableCall answer_forward_table(const IpHelperTables& tables) {
  if (tables.routes_result) return {.result = *tables.routes_result};
  return {.rows = tables.routes};
}

}  // namespace tarvelix::platform::standin

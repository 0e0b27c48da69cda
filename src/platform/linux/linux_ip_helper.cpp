#include "platform/linux/linux_ip_helper.h"

#include <algorithm>

#include "platform/windows_error.h"

namespace tarvelix::platform {
namespace {

class LinuxIpHelper final : public IpHelper {
 public:
  explicit LinuxIpHelper(LinuxAdapterSource source) : source_(std::move(source)) {}

  AdapterAddressesCall get_adapters_addresses(std::uint32_t buffer_size) const override {
    const auto adapters = read_adapters(source_);
    if (!adapters) return {.result = windows_errors::gen_failure.code};
    std::vector<IpAdapterAddresses> list;
    list.reserve(adapters->size());
    for (const auto& adapter : *adapters) list.push_back(adapter_addresses_of(adapter));
    return answer_adapter_addresses(std::move(list), buffer_size);
  }

  ForwardTableCall get_ipv4_forward_table() const override {
    const auto adapters = read_adapters(source_);
    const auto routes = dump_ipv4_routes();
    if (!adapters || !routes) return {.result = windows_errors::gen_failure.code};
    ForwardTableCall table;
    for (const auto& route : *routes) {
      const auto adapter = std::ranges::find(*adapters, route.interface_index, &AdapterView::if_index);
      table.rows.push_back({
          .interface_luid = adapter == adapters->end() ? 0 : adapter->luid,
          .interface_index = route.interface_index,
          .destination = route.destination,
          .prefix_length = route.prefix_length,
          .next_hop = route.gateway,
          .metric = route.metric,
      });
    }
    return table;
  }

 private:
  const LinuxAdapterSource source_;
};

}  // namespace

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

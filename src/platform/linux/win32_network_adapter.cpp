#include "platform/linux/win32_network_adapter.h"

#include <utility>

namespace tarvelix::platform {
namespace {

WmiValue mac_value(const AdapterView& adapter) {
  return adapter.mac_address.empty() ? WmiValue() : WmiValue::text(adapter.mac_address);
}

// The rows of every adapter but loopback, each built by `row`.
template <class Row>
WmiRowSource adapter_rows(LinuxAdapterSource source, Row row) {
  return [source = std::move(source), row = std::move(row)]() -> std::expected<std::vector<WmiRow>, WmiError> {
    const auto adapters = read_adapters(source);
    if (!adapters) return std::unexpected(WmiError{wbem_errors::failed, adapters.error()});
    std::vector<WmiRow> rows;
    for (const auto& adapter : *adapters) {
      if (adapter.if_type != if_types::software_loopback) rows.push_back(row(adapter));
    }
    return rows;
  };
}

}  // namespace

WmiClass win32_network_adapter_class() {
  return {"Win32_NetworkAdapter",
          {"Description", "DeviceID", "GUID", "Index", "InterfaceIndex", "MACAddress", "Name", "NetConnectionID",
           "NetConnectionStatus", "NetEnabled", "PhysicalAdapter", "PNPDeviceID", "ServiceName"}};
}

WmiClass win32_network_adapter_configuration_class() {
  return {"Win32_NetworkAdapterConfiguration",
          {"__PATH", "Description", "Index", "InterfaceIndex", "IPEnabled", "MACAddress", "ServiceName", "SettingID"}};
}

WmiRow network_adapter_row(const AdapterView& adapter) {
  return WmiRow({
      {"Description", WmiValue::text(adapter.description)},
      {"DeviceID", WmiValue::text(std::to_string(adapter.if_index))},
      {"GUID", WmiValue::text("{" + adapter.guid + "}")},
      {"Index", WmiValue::uint32(adapter.if_index)},
      {"InterfaceIndex", WmiValue::uint32(adapter.if_index)},
      {"MACAddress", mac_value(adapter)},
      {"Name", WmiValue::text(adapter.description)},
      {"NetConnectionID", WmiValue::text(adapter.connection_name)},
      {"NetConnectionStatus", WmiValue::uint16(adapter.net_connection_status)},
      {"NetEnabled", WmiValue::boolean(adapter.enabled)},
      {"PhysicalAdapter", WmiValue::boolean(adapter.physical)},
      {"PNPDeviceID", WmiValue::text(adapter.pnp_device_id)},
      {"ServiceName", WmiValue::text(adapter.service_name)},
  });
}

WmiRow network_adapter_configuration_row(const AdapterView& adapter, std::string_view host_name) {
  const std::string path = "\\\\" + std::string(host_name) +
                           "\\root\\cimv2:Win32_NetworkAdapterConfiguration.Index=" + std::to_string(adapter.if_index);
  return WmiRow({
      {"__PATH", WmiValue::text(path)},
      {"Description", WmiValue::text(adapter.description)},
      {"Index", WmiValue::uint32(adapter.if_index)},
      {"InterfaceIndex", WmiValue::uint32(adapter.if_index)},
      {"IPEnabled", WmiValue::boolean(adapter.enabled)},
      {"MACAddress", mac_value(adapter)},
      {"ServiceName", WmiValue::text(adapter.service_name)},
      {"SettingID", WmiValue::text("{" + adapter.guid + "}")},
  });
}

WmiMethod linux_set_dns_server_search_order() {
  return [](const WmiRow&, const WmiRow& inputs) -> std::expected<std::optional<WmiRow>, WmiError> {
    constexpr std::uint32_t not_supported = 64;
    const WmiValue* servers = inputs.find("DNSServerSearchOrder");
    const std::uint32_t answer = servers && !servers->is_null() ? not_supported : 0;
    return WmiRow({{"ReturnValue", WmiValue::uint32(answer)}});
  };
}

WmiRowSource linux_network_adapter_rows(LinuxAdapterSource source) {
  return adapter_rows(std::move(source), network_adapter_row);
}

WmiRowSource linux_network_adapter_configuration_rows(LinuxAdapterSource source, std::string host_name) {
  return adapter_rows(std::move(source), [host_name = std::move(host_name)](const AdapterView& adapter) {
    return network_adapter_configuration_row(adapter, host_name);
  });
}

}  // namespace tarvelix::platform

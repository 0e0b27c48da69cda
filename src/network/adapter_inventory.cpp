#include "network/adapter_inventory.h"

#include "platform/windows/wmi_client.h"

namespace tarvelix::network {
namespace {

constexpr std::string_view kAdaptersWql =
    "SELECT Name,PNPDeviceID,ServiceName,NetConnectionID,NetConnectionStatus,GUID,MACAddress "
    "FROM Win32_NetworkAdapter WHERE NetConnectionID IS NOT NULL";

std::string inventory_error(std::string_view client_text) {
  return "query wmi network adapter info error: " + std::string(client_text);
}

}  // namespace

std::expected<std::vector<NetworkAdapterInfo>, std::string> query_wmi_network_adapters(platform::Wmi& wmi) {
  const auto rows = platform::query_cimv2(wmi, kAdaptersWql);
  if (!rows) return std::unexpected(inventory_error(rows.error().text()));
  std::vector<NetworkAdapterInfo> adapters;
  adapters.reserve(rows->size());
  for (const auto& row : *rows) {
    auto adapter = read_network_adapter_info(row);
    if (!adapter) return std::unexpected(inventory_error(adapter.error()));
    adapters.push_back(std::move(*adapter));
  }
  return adapters;
}

}  // namespace tarvelix::network

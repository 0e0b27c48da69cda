/*
 * Asks WMI for the adapters that have a connection name and copies three text properties of each
 * row. The query is all or nothing: one unreadable property drops the rows gathered so far and
 * gives an error. The threaded form only wraps the direct one, so rows are read in one place.
 */
#include "vpn_client/vpn_adapter_rows.h"

#include <string_view>

#include "platform/windows/wmi_client.h"
#include "platform/windows/wmi_fields.h"
#include "vpn_client/own_thread.h"

namespace tarvelix::vpn_client {
namespace {

using softether::CommandError;

// A property added to the loop over the row's fields has to be selected here too.
constexpr std::string_view kAdaptersWql =
    "SELECT NetConnectionID, MACAddress, GUID FROM Win32_NetworkAdapter WHERE NetConnectionID IS NOT NULL";

CommandError wmi_error(std::string message) {
  return softether::command_error_from_string(-1, "wmi", std::move(message));
}

}  // namespace

std::expected<std::vector<NetworkAdapterInfo>, CommandError> query_adapter_ids_wmi(platform::Wmi& wmi) {
  if (auto prepared = platform::prepare_wmi_thread(); !prepared) {
    return std::unexpected(wmi_error("failed to initialize COM: " + prepared.error().text()));
  }
  auto rows = wmi.query(platform::wmi_namespaces::cimv2, kAdaptersWql);
  if (!rows) {
    // Both kinds of failure arrive in the same result; the prefix tells whether WMI could not be
    // reached or the query itself failed.
    const std::string prefix = platform::is_wmi_connection_failure(rows.error()) ? "failed to connect WMI: "
                                                                                 : "failed to query network adapters: ";
    return std::unexpected(wmi_error(prefix + rows.error().text()));
  }
  std::vector<NetworkAdapterInfo> adapters;
  adapters.reserve(rows->size());
  for (const auto& row : *rows) {
    NetworkAdapterInfo adapter;
    // Each pair ties a property name to the member it fills. The pointers refer to this round's
    // adapter, which is moved into the list only after the last field is set.
    for (auto [name, field] : {std::pair{"NetConnectionID", &adapter.NetConnectionID},
                               std::pair{"MACAddress", &adapter.MACAddress}, std::pair{"GUID", &adapter.GUID}}) {
      auto value = platform::optional_text_field(row, name);
      if (!value) return std::unexpected(wmi_error("failed to query network adapters: " + value.error()));
      *field = *std::move(value);
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

// The WMI preparation is done inside the work, so it lands on the new thread and not on the
// caller's.
std::expected<std::vector<NetworkAdapterInfo>, CommandError> query_adapters_on_thread(platform::Wmi& wmi) {
  return run_on_own_thread(kQueryAdaptersThread, ThreadLogContext::caller,
                           [&wmi] { return query_adapter_ids_wmi(wmi); });
}

}  // namespace tarvelix::vpn_client

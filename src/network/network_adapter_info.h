#pragma once
// The adapter row of the inventory and of the plugin adapter list, read from
// a Win32_NetworkAdapter result object.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json.h"
#include "platform/wmi.h"

namespace tarvelix::network {

// Fields in the order of the JSON keys.
struct NetworkAdapterInfo {
  std::string Name;
  std::string PnpdeviceId;
  std::string ServiceName;
  std::string NetConnectionId;
  std::uint16_t NetConnectionStatus = 0;
  std::string Guid;
  std::optional<std::string> MacAddress;  // none when null or empty

  friend bool operator==(const NetworkAdapterInfo&, const NetworkAdapterInfo&) = default;
};

// Each field by its own name, properties matched without regard to case;
// values exactly as WMI gives them. A null or wrongly typed value of a
// required field fails with a text naming the field.
std::expected<NetworkAdapterInfo, std::string> read_network_adapter_info(const platform::WmiRow& row);

// {"Name", "PnpdeviceId", "ServiceName", "NetConnectionId",
//  "NetConnectionStatus", "Guid", "MacAddress"}.
void to_json(core::Json& json, const NetworkAdapterInfo& info);

}  // namespace tarvelix::network

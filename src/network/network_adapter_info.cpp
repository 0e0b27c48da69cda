/*
 * Turns one WMI result row into an adapter record, and such a record into JSON. Fields are read
 * one after another, and the first that fails ends the reading with its error, so a partly filled
 * record is never returned.
 */
#include "network/network_adapter_info.h"

#include <limits>

#include "core/record_json.h"
#include "platform/windows/wmi_fields.h"

namespace tarvelix::network {

std::expected<NetworkAdapterInfo, std::string> read_network_adapter_info(const platform::WmiRow& row) {
  NetworkAdapterInfo info;
  // Pointers to members let one loop read the four required texts. When several are bad, the error
  // is that of the earliest in this order.
  for (auto [name, field] :
       {std::pair{"Name", &NetworkAdapterInfo::Name}, std::pair{"PnpdeviceId", &NetworkAdapterInfo::PnpdeviceId},
        std::pair{"ServiceName", &NetworkAdapterInfo::ServiceName},
        std::pair{"NetConnectionId", &NetworkAdapterInfo::NetConnectionId}}) {
    auto text = platform::text_field(row, name);
    if (!text) return std::unexpected(std::move(text.error()));
    info.*field = std::move(*text);
  }
  // The bounds keep the value within 0 to 65535, so the cast below loses nothing; 70000 would
  // otherwise wrap to 4464.
  const auto status = platform::integer_field(row, "NetConnectionStatus", 0, std::numeric_limits<std::uint16_t>::max());
  if (!status) return std::unexpected(status.error());
  info.NetConnectionStatus = static_cast<std::uint16_t>(*status);
  auto guid = platform::text_field(row, "Guid");
  if (!guid) return std::unexpected(std::move(guid.error()));
  info.Guid = std::move(*guid);
  auto mac = platform::optional_text_field(row, "MacAddress");
  if (!mac) return std::unexpected(std::move(mac.error()));
  // The result has two layers: the outer one tells a failed read, the inner one a null value. Null
  // and empty text both leave `MacAddress` unset.
  if (*mac && !(*mac)->empty()) info.MacAddress = std::move(**mac);
  return info;
}

constexpr auto network_adapter_info_fields = core::fields(
    core::field("Name", &NetworkAdapterInfo::Name), core::field("PnpdeviceId", &NetworkAdapterInfo::PnpdeviceId),
    core::field("ServiceName", &NetworkAdapterInfo::ServiceName),
    core::field("NetConnectionId", &NetworkAdapterInfo::NetConnectionId),
    core::field("NetConnectionStatus", &NetworkAdapterInfo::NetConnectionStatus),
    core::field("Guid", &NetworkAdapterInfo::Guid), core::field("MacAddress", &NetworkAdapterInfo::MacAddress));

void to_json(core::Json& json, const NetworkAdapterInfo& info) {
  json = core::record_json(info, network_adapter_info_fields);
}

}  // namespace tarvelix::network

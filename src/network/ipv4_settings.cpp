/*
 * Builds one settings row per adapter by joining the adapter list with connection statuses,
 * network profiles and registry values. The list sets the number and order of the rows. Statuses
 * and profiles are fetched once before the loop, as maps keyed by GUID text, while the registry is
 * read anew for each adapter. What those sources lack becomes an absent input or an empty field of
 * the row, not an error.
 */
#include "network/ipv4_settings.h"

#include "core/record_json.h"
#include "network/adapter_addresses.h"
#include "network/adapter_status.h"
#include "network/network_profiles.h"
#include "network/tcpip_registry_values.h"
#include "platform/platform.h"
#include "platform/windows/tcpip_interface_key.h"

namespace tarvelix::network {
namespace {

// Returns a copy, or nullopt when the key is absent. Keys are compared exactly, so a record's GUID
// must have the same text form as the map keys for the join to work.
template <class Map>
std::optional<typename Map::mapped_type> find(const Map& map, const std::string& key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

void read_interface_key(const platform::Registry& registry, const AdapterAddressRecord& record,
                        NetworkAdapterIpv4Info& row) {
  const auto key = platform::tcpip_interface_key(record.adapter_name);
  // If the key cannot be opened, the row keeps its defaults and all four settings stay empty.
  if (!registry.open_key(key, platform::RegistryAccess::read)) return;
  row.dhcpEnabled = read_enable_dhcp(registry, key);
  if (row.dhcpEnabled == true) return;
  row.ipAddress = first_registry_address(registry, key, "IPAddress");
  row.subnetMask = first_registry_address(registry, key, "SubnetMask");
  row.defaultGateway = first_registry_address(registry, key, "DefaultGateway");
}

}  // namespace

// Pairs each JSON key with its member. A member added to the struct appears in the JSON only once
// it has an entry here.
constexpr auto network_adapter_ipv4_info_fields = core::fields(
    core::field("name", &NetworkAdapterIpv4Info::name),
    core::field("pnpdeviceId", &NetworkAdapterIpv4Info::pnpdeviceId),
    core::field("serviceName", &NetworkAdapterIpv4Info::serviceName),
    core::field("netConnectionId", &NetworkAdapterIpv4Info::netConnectionId),
    core::field("operStatus", &NetworkAdapterIpv4Info::operStatus),
    core::field("controlPanelStatus", &NetworkAdapterIpv4Info::controlPanelStatus),
    core::field("controlPanelStatusKey", &NetworkAdapterIpv4Info::controlPanelStatusKey),
    core::field("guid", &NetworkAdapterIpv4Info::guid), core::field("macAddress", &NetworkAdapterIpv4Info::macAddress),
    core::field("dhcpEnabled", &NetworkAdapterIpv4Info::dhcpEnabled),
    core::field("ipAddress", &NetworkAdapterIpv4Info::ipAddress),
    core::field("subnetMask", &NetworkAdapterIpv4Info::subnetMask),
    core::field("defaultGateway", &NetworkAdapterIpv4Info::defaultGateway));

void to_json(core::Json& json, const NetworkAdapterIpv4Info& info) {
  json = core::record_json(info, network_adapter_ipv4_info_fields);
}

std::expected<std::vector<NetworkAdapterIpv4Info>, std::string> query_adapter_ipv4_settings(
    const platform::Platform& platform, telemetry::Telemetry& telemetry) {
  auto records = list_adapter_addresses(*platform.ip_helper);
  if (!records) return std::unexpected(std::move(records.error()));
  const auto statuses = query_connection_statuses_with_timeout(platform, telemetry);
  const auto profiles = query_network_profiles_with_timeout(platform, telemetry);
  std::vector<NetworkAdapterIpv4Info> rows;
  rows.reserve(records->size());
  for (const auto& record : *records) {
    auto status = adapter_status_text(find(statuses, record.guid), record.oper_status, record.is_wireless,
                                      find(profiles, record.guid));
    // `netConnectionId` takes the record's friendly name, the same value by which the apply code
    // finds an adapter, so it can be sent back in a request. Members not named here keep their
    // defaults until the registry step fills the last four.
    NetworkAdapterIpv4Info row{
        .name = record.name,
        .netConnectionId = record.friendly_name,
        .operStatus = record.oper_status,
        .controlPanelStatus = std::move(status.text),
        .controlPanelStatusKey = std::move(status.key),
        .guid = record.guid,
        .macAddress = record.mac_address,
    };
    read_interface_key(*platform.registry, record, row);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tarvelix::network

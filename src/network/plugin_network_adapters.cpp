/*
 * Joins three readings into one list of adapter rows: the IP Helper address records, the SetupAPI
 * device texts and the connection statuses. The address records drive the join, while the two
 * maps, looked up by the record's adapter key, only fill in columns. A failure while reading
 * either map therefore costs detail, not rows, and only a failed address list fails the query. Row
 * building consumes the records by moving their texts out, so it comes last.
 */
#include "network/plugin_network_adapters.h"

#include <algorithm>
#include <limits>

#include "network/adapter_key.h"
#include "network/warn_record.h"
#include "platform/platform.h"
#include "platform/windows/windows_error_text.h"
#include "telemetry/query_observations.h"

namespace tarvelix::network {
namespace {

using platform::RegistryType;

// A NetCfgInstanceId that qualifies: REG_SZ or REG_EXPAND_SZ of at least
// one UTF-16 unit, read up to its first NUL.
std::optional<std::string> instance_id_text(const std::optional<platform::RegistryValue>& value) {
  if (!value || (value->type != RegistryType::sz && value->type != RegistryType::expand_sz)) return std::nullopt;
  if (value->data.size() < 2) return std::nullopt;
  // UTF-8 holds a zero byte only for U+0000, so the text ends where a NUL unit did.
  auto text = platform::registry_data_text(value->data);
  // find answers npos when there is no NUL, and min turns that into the full size, so the resize
  // can only shorten. Data that starts with a NUL unit gives an empty text, which still counts as
  // a value for the caller.
  text.resize(std::min(text.find('\0'), text.size()));
  return text;
}

// A status beyond 16 bits becomes 0 instead of being cut down, because a plain cast of 65538 would
// give 2 and pass for another status.
std::uint16_t connection_status(std::uint32_t status) {
  return status > std::numeric_limits<std::uint16_t>::max() ? 0 : static_cast<std::uint16_t>(status);
}

}  // namespace

NetworkDeviceMap read_network_device_map(const platform::DeviceSetup& device_setup, telemetry::Telemetry& telemetry) {
  NetworkDeviceMap devices;
  const auto list = device_setup.present_network_devices();
  // Without a class list the map stays empty and no observation is written; the rows are still
  // built, from the address records alone.
  if (!list) {
    warn_record(
        telemetry, "native.common.common.setupdigetclassdevsw.network.devices.failed",
        "[COMMON] SetupDiGetClassDevsW network devices failed: " + platform::win32_hresult_text(list.error().code));
    return devices;
  }
  for (const auto& device : list->devices) {
    auto instance_id = instance_id_text(device.driver_key_instance_id);
    // The device key is consulted only when the driver key holds no qualifying value. A device
    // with neither is skipped, since there is nothing to join it by.
    if (!instance_id) instance_id = instance_id_text(device.device_key_instance_id);
    if (!instance_id) continue;
    // When two devices share an adapter key, the later one in the enumeration replaces the
    // earlier.
    devices.insert_or_assign(adapter_key_from_guid_text(*instance_id),
                             NetworkClassDeviceTexts{device.instance_id.value_or(""), device.service.value_or(""),
                                                     device.description.value_or("")});
  }
  // Any other end code means the enumeration broke off. The devices read before that stay in the
  // map, and the index in the message is how many were listed: after three devices it says 3.
  if (list->end != platform::no_more_items) {
    warn_record(telemetry, "native.common.common.setupdienumdeviceinfo.network.device.index.failed",
                "[COMMON] SetupDiEnumDeviceInfo network device index=" + std::to_string(list->devices.size()) +
                    " failed: " + std::to_string(list->end.code));
  }
  // Counts the map's entries, so devices without a key and replaced duplicates are not in the
  // number.
  telemetry::observe_query(telemetry, "native.common.common.query.network.device.driver.map.count.elapsed.ms",
                           {{"count", devices.size()}});
  return devices;
}

std::vector<NetworkAdapterInfo> build_plugin_adapter_rows(std::vector<AdapterAddressRecord> records,
                                                          const NetworkDeviceMap& devices,
                                                          const ConnectionStatusMap& statuses) {
  std::vector<NetworkAdapterInfo> rows;
  rows.reserve(records.size());
  for (auto& record : records) {
    const auto device = devices.empty() ? devices.end() : devices.find(record.guid);
    const auto status = statuses.empty() ? statuses.end() : statuses.find(record.guid);
    const bool matched = device != devices.end();
    // Both lookups must come before this, because record.guid is moved out here. A blank device
    // description falls back to the record's own name. The operational status is used only when
    // the status map has no entry: an entry of 70000 gives 0, not the fallback.
    rows.push_back({
        .Name = matched && !device->second.description.empty() ? device->second.description : std::move(record.name),
        .PnpdeviceId = matched ? device->second.instance_id : std::string(),
        .ServiceName = matched ? device->second.service : std::string(),
        .NetConnectionId = std::move(record.friendly_name),
        .NetConnectionStatus = status != statuses.end() ? connection_status(status->second) : record.oper_status,
        .Guid = std::move(record.guid),
        .MacAddress = std::move(record.mac_address),
    });
  }
  return rows;
}

std::expected<std::vector<NetworkAdapterInfo>, std::string> query_plugin_network_adapters(
    const platform::Platform& platform, telemetry::Telemetry& telemetry) {
  auto records = list_adapter_addresses(*platform.ip_helper);
  if (!records) return std::unexpected(records.error());
  const auto devices = read_network_device_map(*platform.device_setup, telemetry);
  // If this bounded wait runs out, the map is empty and each row takes its status from the address
  // record.
  const auto statuses = query_connection_statuses_with_timeout(platform, telemetry);
  auto rows = build_plugin_adapter_rows(*std::move(records), devices, statuses);
  telemetry::observe_query(telemetry, "native.common.common.query.plugin.network.adapter.info.count.elapsed.ms",
                           {{"count", rows.size()}});
  return rows;
}

}  // namespace tarvelix::network

#include "platform/standin/device_json.h"

#include <algorithm>
#include <vector>

#include "platform/standin/json_members.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

Result<ConfigResult> config_result(const Json& value) {
  auto code = u32(value);
  if (!code) return std::unexpected(code.error());
  return ConfigResult{*code};
}

const decode::RecordDecoder<DeviceEntry>& device_decoder() {
  static const auto decoder = decode::RecordDecoder<DeviceEntry>("DeviceEntry", /*refuse_unknown_fields=*/true)
                                  .stored_form()
                                  .defaulted("present", &DeviceEntry::present, decode::boolean)
                                  .defaulted("status", nested(&DeviceEntry::status, &DeviceNodeStatus::status), u32)
                                  .defaulted("problem", nested(&DeviceEntry::status, &DeviceNodeStatus::problem), u32)
                                  .defaulted("statusResult", &DeviceEntry::status_result, config_result)
                                  .defaulted("name", &DeviceEntry::name, text)
                                  .defaulted("manufacturer", &DeviceEntry::manufacturer, text)
                                  .defaulted("classGuid", &DeviceEntry::class_guid, text)
                                  .defaulted("hardwareIds", &DeviceEntry::hardware_ids, decode::text_list);
  return decoder;
}

}  // namespace

Json devices_to_json(const DeviceTable& table) {
  Json section = Json::object();
  for (const auto& device : table.devices()) {
    Json entry = {{"present", device.present}, {"status", device.status.status}, {"problem", device.status.problem}};
    if (device.status_result) entry["statusResult"] = device.status_result->code;
    if (device.name) entry["name"] = *device.name;
    if (device.manufacturer) entry["manufacturer"] = *device.manufacturer;
    if (device.class_guid) entry["classGuid"] = *device.class_guid;
    if (device.hardware_ids) entry["hardwareIds"] = *device.hardware_ids;
    section[device.id] = std::move(entry);
  }
  return section;
}

std::expected<DeviceTable, std::string> devices_from_json(const Json& section) {
  DeviceTable table;
  if (section.is_null()) return table;
  if (!section.is_object()) return std::unexpected(decode::invalid_type(section, "a map of devices by instance id"));
  std::vector<std::string> folded;
  for (const auto& [id, device] : section.items()) {
    auto entry = device_decoder()(device);
    if (!entry) return std::unexpected("device " + id + ": " + entry.error());
    entry->id = id;
    const auto key = fold_windows_name(id);
    if (std::ranges::find(folded, key) != folded.end()) {
      return std::unexpected("device " + id + ": listed twice (ids compare without regard to case)");
    }
    folded.push_back(key);
    table.add(*std::move(entry));
  }
  return table;
}

}  // namespace tarvelix::platform::standin

#include "platform/standin/device_json.h"

#include <algorithm>
#include <vector>

#include "platform/standin/json_members.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

// A status read's result, written as its code.
constexpr auto config_result = core::codec(
    [](const Json& value) -> Result<ConfigResult> {
      auto code = u32(value);
      if (!code) return std::unexpected(code.error());
      return ConfigResult{*code};
    },
    [](ConfigResult result) { return result.code; });

constexpr auto device_fields =
    core::fields(core::field("present", &DeviceEntry::present, decode::boolean, core::defaulted),
                 core::field("status", nested(&DeviceEntry::status, &DeviceNodeStatus::status), u32, core::defaulted),
                 core::field("problem", nested(&DeviceEntry::status, &DeviceNodeStatus::problem), u32, core::defaulted),
                 core::field("statusResult", &DeviceEntry::status_result, config_result, core::omissible),
                 core::field("name", &DeviceEntry::name, text, core::omissible),
                 core::field("manufacturer", &DeviceEntry::manufacturer, text, core::omissible),
                 core::field("classGuid", &DeviceEntry::class_guid, text, core::omissible),
                 core::field("hardwareIds", &DeviceEntry::hardware_ids, decode::text_list, core::omissible));

const decode::RecordDecoder<DeviceEntry>& device_decoder() {
  static const auto decoder = stored_decoder<DeviceEntry>("DeviceEntry", device_fields);
  return decoder;
}

}  // namespace

Json devices_to_json(const DeviceTable& table) {
  Json section = Json::object();
  for (const auto& device : table.devices()) {
    section[device.id] = core::record_json(device, device_fields);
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

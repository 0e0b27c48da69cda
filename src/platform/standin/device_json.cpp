#include "platform/standin/device_json.h"

#include <cstdint>
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/windows/windows_path.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

std::expected<std::uint32_t, std::string> number_member(const Json& device, const char* name) {
  const auto it = device.find(name);
  if (it == device.end()) return 0;
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string("\"") + name + "\" must be a number from 0 to 4294967295");
  }
  return it->get<std::uint32_t>();
}

std::expected<std::optional<std::string>, std::string> text_member(const Json& device, const char* name) {
  const auto it = device.find(name);
  if (it == device.end()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(std::string("\"") + name + "\" must be a text");
  return it->get<std::string>();
}

std::expected<DeviceEntry, std::string> device_from_json(const std::string& id, const Json& device) {
  if (!device.is_object()) return std::unexpected(std::string("must be an object"));
  for (const auto& [name, value] : device.items()) {
    if (name != "present" && name != "status" && name != "problem" && name != "statusResult" && name != "name" &&
        name != "manufacturer" && name != "classGuid" && name != "hardwareIds") {
      return std::unexpected("unknown member \"" + name + "\"");
    }
  }
  DeviceEntry entry{.id = id};
  if (const auto present = device.find("present"); present != device.end()) {
    if (!present->is_boolean()) return std::unexpected(std::string("\"present\" must be true or false"));
    entry.present = present->get<bool>();
  }
  const auto status = number_member(device, "status");
  if (!status) return std::unexpected(status.error());
  const auto problem = number_member(device, "problem");
  if (!problem) return std::unexpected(problem.error());
  entry.status = {*status, *problem};
  if (device.contains("statusResult")) {
    const auto result = number_member(device, "statusResult");
    if (!result) return std::unexpected(result.error());
    entry.status_result = ConfigResult{*result};
  }
  for (auto [name, field] : {std::pair{"name", &DeviceEntry::name}, std::pair{"manufacturer", &DeviceEntry::manufacturer},
                             std::pair{"classGuid", &DeviceEntry::class_guid}}) {
    auto text = text_member(device, name);
    if (!text) return std::unexpected(text.error());
    entry.*field = std::move(*text);
  }
  if (const auto ids = device.find("hardwareIds"); ids != device.end()) {
    if (!ids->is_array() || !std::ranges::all_of(*ids, [](const Json& id) { return id.is_string(); })) {
      return std::unexpected(std::string("\"hardwareIds\" must be a list of texts"));
    }
    entry.hardware_ids = ids->get<std::vector<std::string>>();
  }
  return entry;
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
  if (!section.is_object()) return std::unexpected(std::string("must be an object of devices by instance id"));
  std::vector<std::string> folded;
  for (const auto& [id, device] : section.items()) {
    auto entry = device_from_json(id, device);
    if (!entry) return std::unexpected("device " + id + ": " + entry.error());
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

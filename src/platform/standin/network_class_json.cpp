#include "platform/standin/network_class_json.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "platform/standin/registry_json.h"

#include "platform/standin/json_members.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

template <class T>
using Result = std::expected<T, std::string>;

Result<std::optional<std::string>> text_member(const Json& device, std::string_view name) {
  const auto it = device.find(name);
  if (it == device.end()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(quoted_name(name) + " must be a text");
  return it->get<std::string>();
}

// A key is opened when listed; its NetCfgInstanceId, when given, is the value.
Result<std::optional<RegistryValue>> key_member(const Json& device, std::string_view name) {
  const auto it = device.find(name);
  if (it == device.end()) return std::nullopt;
  if (!it->is_object()) return std::unexpected(quoted_name(name) + " must be an object of values");
  if (auto known = only_members(*it, {"NetCfgInstanceId"}); !known) {
    return std::unexpected(quoted_name(name) + ": " + known.error());
  }
  const auto value = it->find("NetCfgInstanceId");
  if (value == it->end()) return std::nullopt;
  auto parsed = registry_value_from_json(*value);
  if (!parsed) return std::unexpected(quoted_name(name) + ": NetCfgInstanceId: " + parsed.error());
  return *std::move(parsed);
}

Result<NetworkClassEntry> entry_from_json(const Json& json) {
  if (!json.is_object()) return std::unexpected(std::string("must be an object"));
  if (auto known = only_members(json, {"present", "instanceId", "service", "description", "driverKey", "deviceKey"});
      !known) {
    return std::unexpected(known.error());
  }
  NetworkClassEntry entry;
  if (const auto present = json.find("present"); present != json.end()) {
    if (!present->is_boolean()) return std::unexpected(std::string("\"present\" must be true or false"));
    entry.present = present->get<bool>();
  }
  auto& device = entry.device;
  for (auto [name, member] : {std::pair{"instanceId", &device.instance_id}, std::pair{"service", &device.service},
                              std::pair{"description", &device.description}}) {
    auto text = text_member(json, name);
    if (!text) return std::unexpected(text.error());
    *member = *std::move(text);
  }
  for (auto [name, member] : {std::pair{"driverKey", &device.driver_key_instance_id},
                              std::pair{"deviceKey", &device.device_key_instance_id}}) {
    auto value = key_member(json, name);
    if (!value) return std::unexpected(value.error());
    *member = *std::move(value);
  }
  return entry;
}

Result<EnumerationFailure> enumeration_failure_from_json(const Json& json) {
  if (!json.is_object() || !json.contains("index") || !json.contains("code")) {
    return std::unexpected(std::string("\"enumerationFailure\" must be an object with \"index\" and \"code\""));
  }
  if (auto known = only_members(json, {"index", "code"}); !known) {
    return std::unexpected("\"enumerationFailure\": " + known.error());
  }
  const auto index = unsigned_32(json.at("index"), "index");
  if (!index) return std::unexpected(index.error());
  const auto code = unsigned_32(json.at("code"), "code");
  if (!code) return std::unexpected(code.error());
  return EnumerationFailure{*index, WindowsError{*code}};
}

}  // namespace

std::expected<NetworkClassTable, std::string> network_class_from_json(const Json& json) {
  if (!json.is_object()) return std::unexpected(std::string("the network class must be an object"));
  if (auto known = only_members(json, {"devices", "classListFailure", "enumerationFailure"}); !known) {
    return std::unexpected(known.error());
  }
  NetworkClassTable table;
  if (const auto devices = json.find("devices"); devices != json.end()) {
    if (!devices->is_array()) return std::unexpected(std::string("\"devices\" must be a list"));
    for (std::size_t i = 0; i < devices->size(); ++i) {
      auto entry = entry_from_json(devices->at(i));
      if (!entry) return std::unexpected("device " + std::to_string(i) + ": " + entry.error());
      table.devices.push_back(*std::move(entry));
    }
  }
  if (const auto failure = json.find("classListFailure"); failure != json.end()) {
    const auto code = unsigned_32(*failure, "classListFailure");
    if (!code) return std::unexpected(code.error());
    table.class_list_failure = WindowsError{*code};
  }
  if (const auto failure = json.find("enumerationFailure"); failure != json.end()) {
    auto parsed = enumeration_failure_from_json(*failure);
    if (!parsed) return std::unexpected(parsed.error());
    table.enumeration_failure = *parsed;
  }
  return table;
}

}  // namespace tarvelix::platform::standin

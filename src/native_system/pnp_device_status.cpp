#include "native_system/pnp_device_status.h"

#include "core/record_json.h"
#include "core/unicode_space.h"

namespace tarvelix::native_system {
namespace {

using platform::ConfigResult;
namespace results = platform::config_results;

bool is_missing_node(ConfigResult result) {
  return result == results::invalid_devnode || result == results::no_such_devnode;
}

}  // namespace

constexpr auto pnp_device_status_fields = core::fields(
    core::field("deviceId", &PnpDeviceStatus::deviceId), core::field("status", &PnpDeviceStatus::status),
    core::field("problemCode", &PnpDeviceStatus::problemCode), core::field("hasProblem", &PnpDeviceStatus::hasProblem));

void to_json(core::Json& json, const PnpDeviceStatus& status) {
  json = core::record_json(status, pnp_device_status_fields);
}

std::expected<std::optional<platform::DeviceInstance>, std::string> locate_device_node(
    const platform::DeviceNodes& devices, std::string_view id) {
  if (auto present = devices.locate(id, platform::DeviceLookup::normal)) return *present;
  auto registered = devices.locate(id, platform::DeviceLookup::phantom);
  if (registered) return *registered;
  if (is_missing_node(registered.error())) return std::nullopt;
  return std::unexpected("CM_Locate_DevNodeW failed for `" + std::string(id) +
                         "`: " + std::to_string(registered.error().code));
}

std::expected<std::optional<PnpDeviceStatus>, std::string> query_pnp_device_status(const platform::DeviceNodes& devices,
                                                                                   std::string_view device_id) {
  const auto id = core::trim_unicode(device_id);
  if (id.empty()) return std::unexpected(std::string("device id is required"));
  const auto node = locate_device_node(devices, id);
  if (!node) return std::unexpected(node.error());
  if (!*node) return std::nullopt;
  const auto status = devices.status(**node);
  if (!status) {
    // The node went away between the lookup and the read.
    if (is_missing_node(status.error())) return std::nullopt;
    return std::unexpected("CM_Get_DevNode_Status failed for `" + std::string(id) +
                           "`: " + std::to_string(status.error().code));
  }
  return PnpDeviceStatus{.deviceId = std::string(id),
                         .status = status->status,
                         .problemCode = status->problem,
                         .hasProblem = (status->status & platform::device_has_problem_flag) != 0};
}

std::expected<core::Json, std::string> pnp_device_status_answer(const platform::DeviceNodes& devices,
                                                                const std::string& device_id) {
  auto status = query_pnp_device_status(devices, device_id);
  if (!status) return std::unexpected(std::move(status.error()));
  return *status ? core::Json(**status) : core::Json(nullptr);
}

}  // namespace tarvelix::native_system

#pragma once
// Whether a Plug and Play device with a given instance id is known to the
// configuration manager and, if so, its status flags and problem number.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/device_nodes.h"

namespace tarvelix::native_system {

struct PnpDeviceStatus {
  std::string deviceId;  // the requested id without surrounding white space
  std::uint32_t status = 0;
  std::uint32_t problemCode = 0;
  bool hasProblem = false;

  friend bool operator==(const PnpDeviceStatus&, const PnpDeviceStatus&) = default;
};

// Keys in field order.
void to_json(core::Json& json, const PnpDeviceStatus& status);

// A normal lookup, then, on any failure, a phantom one; nothing when neither
// finds the node.
std::expected<std::optional<platform::DeviceInstance>, std::string> locate_device_node(
    const platform::DeviceNodes& devices, std::string_view id);

// Nothing when the device is unknown or its node is gone by the status read.
std::expected<std::optional<PnpDeviceStatus>, std::string> query_pnp_device_status(const platform::DeviceNodes& devices,
                                                                                   std::string_view device_id);

// The command's answer: the status, or null.
std::expected<core::Json, std::string> pnp_device_status_answer(const platform::DeviceNodes& devices,
                                                                const std::string& device_id);

}  // namespace tarvelix::native_system

#pragma once
// The configuration manager's device tree: device nodes found by their
// instance id ("USB\VID_0B95&PID_772B\000001", compared without regard to
// ASCII case), with their status flags and problem number. A normal lookup
// finds present devices; a phantom lookup also those that are registered but
// not attached. Results are the configuration manager's return codes.

#include <cstdint>
#include <expected>
#include <string_view>

namespace tarvelix::platform {

// A configuration manager return code (CONFIGRET).
struct ConfigResult {
  std::uint32_t code;

  friend bool operator==(ConfigResult, ConfigResult) = default;
};

namespace config_results {
inline constexpr ConfigResult success{0};
inline constexpr ConfigResult invalid_devnode{5};
inline constexpr ConfigResult no_such_devnode{13};
inline constexpr ConfigResult failure{19};
inline constexpr ConfigResult invalid_device_id{30};
}  // namespace config_results

enum class DeviceLookup { normal, phantom };

// A found node; valid while the node exists, nothing to release.
struct DeviceInstance {
  std::uint32_t handle;

  friend bool operator==(DeviceInstance, DeviceInstance) = default;
};

// The device-node status flag of a device with a problem.
inline constexpr std::uint32_t device_has_problem_flag = 0x00000400;

struct DeviceNodeStatus {
  std::uint32_t status = 0;   // the node's status flags
  std::uint32_t problem = 0;  // its problem number, 0 for none

  friend bool operator==(const DeviceNodeStatus&, const DeviceNodeStatus&) = default;
};

class DeviceNodes {
 public:
  virtual ~DeviceNodes() = default;

  virtual std::expected<DeviceInstance, ConfigResult> locate(std::string_view device_id, DeviceLookup lookup) const = 0;
  virtual std::expected<DeviceNodeStatus, ConfigResult> status(DeviceInstance node) const = 0;
};

}  // namespace tarvelix::platform

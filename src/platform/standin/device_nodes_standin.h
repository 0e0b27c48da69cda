#pragma once
// The stand-in device tree: the configuration manager's rules over a table
// of devices that tests seed; the running host binds it to the "devices"
// section of its machine file, which then receives every change. Safe to use
// from several threads.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/device_nodes.h"
#include "platform/standin/device_table.h"
#include "platform/standin/machine_file.h"
#include "platform/standin/machine_section.h"

namespace tarvelix::platform::standin {

class DeviceNodesStandin final : public DeviceNodes {
 public:
  // No devices, kept in memory only.
  DeviceNodesStandin() = default;
  explicit DeviceNodesStandin(DeviceTable table);

  // Loads the "devices" section of `file` (none: no devices).
  static std::expected<std::shared_ptr<DeviceNodesStandin>, std::string> open(std::shared_ptr<MachineFile> file);

  // A change that cannot be written to the machine file is undone and fails
  // with the file's error text.
  std::expected<void, std::string> add_device(DeviceEntry device);
  std::expected<void, std::string> remove_device(std::string_view id);

  // The machine file's form of the content.
  core::Json to_json() const;
  // Every registered device, in folded-id order.
  std::vector<DeviceEntry> devices() const;

  std::expected<DeviceInstance, ConfigResult> locate(std::string_view device_id, DeviceLookup lookup) const override;
  std::expected<DeviceNodeStatus, ConfigResult> status(DeviceInstance node) const override;

 private:
  DeviceNodesStandin(DeviceTable table, std::shared_ptr<MachineFile> file);

  template <class Change>
  std::expected<void, std::string> change(Change&& run);

  MachineSection<DeviceTable> section_;
};

}  // namespace tarvelix::platform::standin

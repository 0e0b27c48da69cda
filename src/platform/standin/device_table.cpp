#include "platform/standin/device_table.h"

#include "platform/windows/utf16.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::platform::standin {
namespace {

// MAX_DEVICE_ID_LEN holds the terminating NUL too.
constexpr std::size_t kMaxDeviceIdUnits = 199;

}  // namespace

void DeviceTable::add(DeviceEntry device) {
  auto key = fold_windows_name(device.id);
  if (auto it = nodes_.find(key); it != nodes_.end()) {
    it->second.entry = std::move(device);
    return;
  }
  nodes_.emplace(std::move(key), Node{std::move(device), next_handle_++});
}

bool DeviceTable::remove(std::string_view id) { return nodes_.erase(fold_windows_name(id)) > 0; }

const DeviceTable::Node* DeviceTable::find(std::string_view id) const {
  const auto it = nodes_.find(fold_windows_name(id));
  return it == nodes_.end() ? nullptr : &it->second;
}

std::expected<DeviceInstance, ConfigResult> DeviceTable::locate(std::string_view id, DeviceLookup lookup) const {
  const auto units = utf8_to_utf16(id).size();
  if (units == 0 || units > kMaxDeviceIdUnits) return std::unexpected(config_results::invalid_device_id);
  const Node* node = find(id);
  if (node == nullptr || (lookup == DeviceLookup::normal && !node->entry.present)) {
    return std::unexpected(config_results::no_such_devnode);
  }
  return DeviceInstance{node->handle};
}

std::expected<DeviceNodeStatus, ConfigResult> DeviceTable::status(DeviceInstance instance) const {
  for (const auto& [key, node] : nodes_) {
    if (node.handle != instance.handle) continue;
    const auto result = node.entry.status_result.value_or(node.entry.present ? config_results::success
                                                                             : config_results::no_such_devnode);
    if (result != config_results::success) return std::unexpected(result);
    return node.entry.status;
  }
  return std::unexpected(config_results::invalid_devnode);
}

std::vector<DeviceEntry> DeviceTable::devices() const {
  std::vector<DeviceEntry> out;
  out.reserve(nodes_.size());
  for (const auto& [key, node] : nodes_) out.push_back(node.entry);
  return out;
}

}  // namespace tarvelix::platform::standin

#include "platform/standin/device_nodes_standin.h"

#include <utility>

#include "platform/standin/device_json.h"

namespace tarvelix::platform::standin {
namespace {

constexpr SectionFormat<DeviceTable> devices_section{"devices", devices_from_json, devices_to_json};

}  // namespace

DeviceNodesStandin::DeviceNodesStandin(DeviceTable table) : section_(std::move(table)) {}

DeviceNodesStandin::DeviceNodesStandin(DeviceTable table, std::shared_ptr<MachineFile> file)
    : section_(std::move(file), devices_section, std::move(table)) {}

std::expected<std::shared_ptr<DeviceNodesStandin>, std::string> DeviceNodesStandin::open(
    std::shared_ptr<MachineFile> file) {
  auto table = MachineSection<DeviceTable>::load(*file, devices_section);
  if (!table) return std::unexpected(table.error());
  return std::shared_ptr<DeviceNodesStandin>(new DeviceNodesStandin(*std::move(table), std::move(file)));
}

template <class Change>
std::expected<void, std::string> DeviceNodesStandin::change(Change&& run) {
  auto changed = section_.change(run);
  if (!changed) return std::unexpected(std::move(changed.error().text));
  return {};
}

std::expected<void, std::string> DeviceNodesStandin::add_device(DeviceEntry device) {
  return change([&](DeviceTable& table) { table.add(std::move(device)); });
}

std::expected<void, std::string> DeviceNodesStandin::remove_device(std::string_view id) {
  return change([&](DeviceTable& table) { table.remove(id); });
}

core::Json DeviceNodesStandin::to_json() const { return section_.read(devices_to_json); }

std::vector<DeviceEntry> DeviceNodesStandin::devices() const {
  return section_.read([](const DeviceTable& table) { return table.devices(); });
}

std::expected<DeviceInstance, ConfigResult> DeviceNodesStandin::locate(std::string_view device_id,
                                                                       DeviceLookup lookup) const {
  return section_.read([&](const DeviceTable& table) { return table.locate(device_id, lookup); });
}

std::expected<DeviceNodeStatus, ConfigResult> DeviceNodesStandin::status(DeviceInstance node) const {
  return section_.read([&](const DeviceTable& table) { return table.status(node); });
}

}  // namespace tarvelix::platform::standin

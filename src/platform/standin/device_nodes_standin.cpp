#include "platform/standin/device_nodes_standin.h"

#include <utility>

#include "platform/standin/device_json.h"

namespace tarvelix::platform::standin {
namespace {

constexpr std::string_view devices_section = "devices";

}  // namespace

DeviceNodesStandin::DeviceNodesStandin(DeviceTable table) : table_(std::move(table)) {}

DeviceNodesStandin::DeviceNodesStandin(DeviceTable table, std::shared_ptr<MachineFile> file)
    : table_(std::move(table)), file_(std::move(file)) {}

std::expected<std::shared_ptr<DeviceNodesStandin>, std::string> DeviceNodesStandin::open(
    std::shared_ptr<MachineFile> file) {
  auto table = devices_from_json(file->section(devices_section));
  if (!table) return std::unexpected("machine file " + file->path().string() + ": devices: " + table.error());
  return std::shared_ptr<DeviceNodesStandin>(new DeviceNodesStandin(*std::move(table), std::move(file)));
}

template <class Change>
std::expected<void, std::string> DeviceNodesStandin::change(Change&& run) {
  const auto held = hold_file(file_.get());
  if (!held) return std::unexpected(held.error());
  std::lock_guard lock(mutex_);
  if (auto current = catch_up(file_.get(), devices_section, table_, loaded_generation_, devices_from_json); !current) {
    return std::unexpected("machine file " + file_->path().string() + ": devices: " + current.error());
  }
  DeviceTable before = table_;
  run(table_);
  if (file_ && before != table_) {
    if (auto stored = file_->store_section(devices_section, [this] { return devices_to_json(table_); }); !stored) {
      table_ = std::move(before);
      return stored;
    }
  }
  return {};
}

std::expected<void, std::string> DeviceNodesStandin::add_device(DeviceEntry device) {
  return change([&](DeviceTable& table) { table.add(std::move(device)); });
}

std::expected<void, std::string> DeviceNodesStandin::remove_device(std::string_view id) {
  return change([&](DeviceTable& table) { table.remove(id); });
}

core::Json DeviceNodesStandin::to_json() const {
  std::lock_guard lock(mutex_);
  return devices_to_json(table_);
}

std::vector<DeviceEntry> DeviceNodesStandin::devices() const {
  std::lock_guard lock(mutex_);
  return table_.devices();
}

std::expected<DeviceInstance, ConfigResult> DeviceNodesStandin::locate(std::string_view device_id,
                                                                       DeviceLookup lookup) const {
  std::lock_guard lock(mutex_);
  return table_.locate(device_id, lookup);
}

std::expected<DeviceNodeStatus, ConfigResult> DeviceNodesStandin::status(DeviceInstance node) const {
  std::lock_guard lock(mutex_);
  return table_.status(node);
}

}  // namespace tarvelix::platform::standin

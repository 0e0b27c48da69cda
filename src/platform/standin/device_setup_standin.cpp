#include "platform/standin/device_setup_standin.h"

#include <utility>

namespace tarvelix::platform::standin {

DeviceSetupStandin::DeviceSetupStandin(NetworkClassTable table) : table_(std::move(table)) {}

void DeviceSetupStandin::seed(NetworkClassTable table) {
  std::lock_guard lock(mutex_);
  table_ = std::move(table);
}

std::expected<NetworkClassDeviceList, WindowsError> DeviceSetupStandin::present_network_devices() const {
  std::lock_guard lock(mutex_);
  return table_.present_devices();
}

}  // namespace tarvelix::platform::standin

#pragma once
// The stand-in SetupAPI: a network adapter class that tests seed, in memory
// only (the running host answers from the real machine). Safe to use from
// several threads.

#include <mutex>

#include "platform/device_setup.h"
#include "platform/standin/network_class_table.h"

namespace tarvelix::platform::standin {

class DeviceSetupStandin final : public DeviceSetup {
 public:
  // No devices.
  DeviceSetupStandin() = default;
  explicit DeviceSetupStandin(NetworkClassTable table);

  void seed(NetworkClassTable table);

  std::expected<NetworkClassDeviceList, WindowsError> present_network_devices() const override;

 private:
  mutable std::mutex mutex_;
  NetworkClassTable table_;
};

}  // namespace tarvelix::platform::standin

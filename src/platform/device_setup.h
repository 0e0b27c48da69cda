#pragma once
// SetupAPI's view of the devices of a device class, as far as the network
// code reads it: the present devices of the network adapter class, each with
// its instance id, two of its registry properties and the NetCfgInstanceId
// value of its driver key and of its device key.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/registry_value.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

// The network adapter class's key under HKEY_LOCAL_MACHINE: one numbered
// subkey per adapter, with its NetCfgInstanceId and Characteristics.
inline constexpr std::string_view network_adapter_class_key =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";

// ERROR_NO_MORE_ITEMS: how a device enumeration ends normally.
inline constexpr WindowsError no_more_items{259};

// One device of the enumeration. Unset members are what SetupAPI cannot
// read for it; the NetCfgInstanceId values come as stored, so that the
// reader judges their type and data itself.
struct NetworkClassDevice {
  std::optional<std::string> instance_id;  // SetupDiGetDeviceInstanceIdW
  std::optional<std::string> service;      // SPDRP_SERVICE
  std::optional<std::string> description;  // SPDRP_DEVICEDESC
  // In the driver key (DIREG_DRV) and the device key (DIREG_DEV); unset
  // when the key cannot be opened or has no such value.
  std::optional<RegistryValue> driver_key_instance_id;
  std::optional<RegistryValue> device_key_instance_id;

  friend bool operator==(const NetworkClassDevice&, const NetworkClassDevice&) = default;
};

// The devices in member-index order and the last error with which the
// enumeration ended after them: no_more_items, or the code that the next
// index failed with.
struct NetworkClassDeviceList {
  std::vector<NetworkClassDevice> devices;
  WindowsError end = no_more_items;

  friend bool operator==(const NetworkClassDeviceList&, const NetworkClassDeviceList&) = default;
};

class DeviceSetup {
 public:
  virtual ~DeviceSetup() = default;

  // SetupDiGetClassDevsW of the network adapter class with DIGCF_PRESENT,
  // then the enumeration; the error is the class list's failure.
  virtual std::expected<NetworkClassDeviceList, WindowsError> present_network_devices() const = 0;
};

}  // namespace tarvelix::platform

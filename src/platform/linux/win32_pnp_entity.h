#pragma once
// The class Win32_PnPEntity on Linux: one row per USB device the kernel
// lists under /sys/bus/usb/devices when that folder exists, else one per
// present device of the stand-in device tree.
//
// A USB device (interfaces are not devices of their own here) becomes
//   DeviceID  USB\VID_0BDA&PID_8153\<serial, else the kernel's port name "2-1.4">
//   HardwareID  [USB\VID_0BDA&PID_8153&REV_3100, USB\VID_0BDA&PID_8153]
//   Name, Manufacturer  the device's product and manufacturer strings (null without)
//   ClassGuid  the USB class {36fc9e60-c465-11cf-8056-444553540000}
//   Status "OK", ConfigManagerErrorCode 0 (the kernel lists attached devices)
// A device of the tree shows its id, its own texts and hardware ids, its
// problem number as ConfigManagerErrorCode and Status "Error" with one,
// "OK" without.

#include <filesystem>
#include <memory>

#include "platform/standin/device_nodes_standin.h"
#include "platform/windows/row_source_wmi.h"

namespace tarvelix::platform {

WmiClass win32_pnp_entity_class();

// `usb_devices` is /sys/bus/usb/devices or a folder laid out like it; a
// device whose identity cannot be read is left out.
WmiRowSource usb_sysfs_pnp_entity_rows(std::filesystem::path usb_devices);
WmiRowSource device_tree_pnp_entity_rows(std::shared_ptr<const standin::DeviceNodesStandin> devices);

}  // namespace tarvelix::platform

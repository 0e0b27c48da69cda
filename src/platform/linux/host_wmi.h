#pragma once
// The running host's WMI: the classes this Linux machine can answer for
// real. Each subsystem that needs another class adds its row source here.

#include <memory>

#include "platform/linux/linux_adapters.h"
#include "platform/standin/device_nodes_standin.h"
#include "platform/windows/row_source_wmi.h"

namespace tarvelix::platform {

// The network classes show `adapters` (this machine's interfaces);
// Win32_PnPEntity the kernel's USB devices, or `devices` on a machine
// without /sys/bus/usb.
std::shared_ptr<RowSourceWmi> make_host_wmi(
    const LinuxAdapterSource& adapters,
    std::shared_ptr<const standin::DeviceNodesStandin> devices = std::make_shared<standin::DeviceNodesStandin>());

}  // namespace tarvelix::platform

#pragma once
// The network adapter class of this Linux machine, read afresh on each call
// through the adapter mapping of adapter_view.h: every adapter but loopback
// is a present device whose instance id is its PNPDeviceID, whose service
// and description are the mapping's, and whose driver key holds the braced
// GUID as NetCfgInstanceId. A failed netlink read fails the class list with
// ERROR_GEN_FAILURE (31).

#include <memory>

#include "platform/device_setup.h"
#include "platform/linux/linux_adapters.h"

namespace tarvelix::platform {

std::shared_ptr<DeviceSetup> make_linux_device_setup(LinuxAdapterSource source);

// The device of one adapter of the mapping.
NetworkClassDevice network_class_device_of(const AdapterView& adapter);

}  // namespace tarvelix::platform

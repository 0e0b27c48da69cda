#pragma once
// Which device change a kernel uevent stands for.

#include <optional>
#include <string_view>

#include "platform/device_events.h"

namespace tarvelix::platform {

// `message` is one uevent datagram as the kernel sends it:
// "ACTION@DEVPATH\0ACTION=...\0DEVPATH=...\0SUBSYSTEM=...\0...". nullopt
// for a uevent that is no change the listener reports, and for anything
// not in that form.
std::optional<DeviceChange> device_change_of_uevent(std::string_view message);

}  // namespace tarvelix::platform

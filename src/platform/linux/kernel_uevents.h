#pragma once

#include <memory>

#include "platform/device_events.h"

namespace tarvelix::platform {

// The kernel's uevents of the calling thread's network namespace (and the
// devices of no namespace), accepted only from the kernel itself.
std::shared_ptr<DeviceEvents> make_linux_device_events();

}  // namespace tarvelix::platform

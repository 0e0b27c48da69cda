#pragma once

#include "shell/shell.h"

namespace tarvelix::usb {

// Starts the USB device-change listener thread once per process; later
// calls return at once. A thread that cannot start is fatal.
void start_usb_device_listener(shell::Shell& app);

}  // namespace tarvelix::usb

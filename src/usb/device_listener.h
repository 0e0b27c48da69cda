#pragma once
// The USB device-change listener: a thread of its own, for the life of the
// process, that tells the page "usb-change" (payload null) on every device
// arrival, removal and device-tree change, so that it refreshes its lists.

#include <memory>

#include "platform/device_events.h"
#include "shell/shell.h"

namespace tarvelix::usb {

// Starts the listener thread over `events` once per process; later calls
// return at once while it runs. A thread that cannot start is fatal.
void start_usb_device_listener(shell::Shell& app, std::shared_ptr<platform::DeviceEvents> events);

// Whether a listener thread runs: set at its start, cleared when it ends
// (its notifications could not be opened, or their stream ended).
bool usb_device_listener_running();

}  // namespace tarvelix::usb

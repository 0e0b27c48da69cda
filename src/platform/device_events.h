#pragma once
// Notifications of device changes: a device arrived, a device went, or the
// device tree changed in some other way. On Linux these are the kernel's
// uevents; tests use the stand-in, which delivers what the test pushes.

#include <expected>
#include <memory>
#include <optional>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

enum class DeviceChange { arrival, removal, tree_changed };

// One open subscription, read by one thread.
class DeviceChangeStream {
 public:
  virtual ~DeviceChangeStream() = default;
  // Blocks for the next change; nullopt once the stream has ended for good.
  virtual std::optional<DeviceChange> next() = 0;
};

// Where opening failed: registering the receiver of notifications, or
// creating it once registered. Either leaves no stream.
enum class DeviceEventsStep { register_receiver, create_receiver };

struct DeviceEventsFailure {
  DeviceEventsStep step;
  WindowsError error;

  friend bool operator==(const DeviceEventsFailure&, const DeviceEventsFailure&) = default;
};

struct OpenedDeviceChanges {
  std::unique_ptr<DeviceChangeStream> stream;
  // The notification registration failed: the stream still delivers, but
  // may miss some changes.
  std::optional<WindowsError> notifications_error = std::nullopt;
};

class DeviceEvents {
 public:
  virtual ~DeviceEvents() = default;
  virtual std::expected<OpenedDeviceChanges, DeviceEventsFailure> open() = 0;
};

}  // namespace tarvelix::platform

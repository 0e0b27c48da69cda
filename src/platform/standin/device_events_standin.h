#pragma once
// Device changes as a test scripts them: open() fails as told, or opens a
// stream that delivers the changes pushed, in order, until end(). Nothing
// arrives on its own.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/device_events.h"

namespace tarvelix::platform::standin {

class DeviceEventsStandin final : public DeviceEvents {
 public:
  std::expected<OpenedDeviceChanges, DeviceEventsFailure> open() override;

  // Every later open() fails so.
  void fail_open(DeviceEventsFailure failure);
  // Later opens succeed with the notification registration failed so.
  void fail_notifications(WindowsError error);
  // Delivered in order to the stream that reads next.
  void push(DeviceChange change);
  // The stream that reads next ends after the changes pushed before.
  void end();
  // How many times open() was called.
  int opens() const;

 private:
  class Stream;

  mutable std::mutex mutex_;
  std::condition_variable pushed_;
  std::deque<std::optional<DeviceChange>> queue_;  // nullopt: the end
  std::optional<DeviceEventsFailure> open_failure_;
  std::optional<WindowsError> notifications_error_;
  int opens_ = 0;
};

}  // namespace tarvelix::platform::standin

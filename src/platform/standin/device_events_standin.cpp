#include "platform/standin/device_events_standin.h"

namespace tarvelix::platform::standin {

class DeviceEventsStandin::Stream final : public DeviceChangeStream {
 public:
  explicit Stream(DeviceEventsStandin& owner) : owner_(owner) {}

  std::optional<DeviceChange> next() override {
    std::unique_lock lock(owner_.mutex_);
    owner_.pushed_.wait(lock, [this] { return !owner_.queue_.empty(); });
    const auto change = owner_.queue_.front();
    owner_.queue_.pop_front();
    return change;
  }

 private:
  DeviceEventsStandin& owner_;
};

std::expected<OpenedDeviceChanges, DeviceEventsFailure> DeviceEventsStandin::open() {
  std::lock_guard lock(mutex_);
  ++opens_;
  if (open_failure_) return std::unexpected(*open_failure_);
  return OpenedDeviceChanges{std::make_unique<Stream>(*this), notifications_error_};
}

void DeviceEventsStandin::fail_open(DeviceEventsFailure failure) {
  std::lock_guard lock(mutex_);
  open_failure_ = failure;
}

void DeviceEventsStandin::fail_notifications(WindowsError error) {
  std::lock_guard lock(mutex_);
  notifications_error_ = error;
}

void DeviceEventsStandin::push(DeviceChange change) {
  std::lock_guard lock(mutex_);
  queue_.push_back(change);
  pushed_.notify_all();
}

void DeviceEventsStandin::end() {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::nullopt);
  pushed_.notify_all();
}

int DeviceEventsStandin::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

}  // namespace tarvelix::platform::standin

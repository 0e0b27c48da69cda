/*
 * Keeps the opened windows in a list behind one mutex and hands out copies of it. A set failure is
 * returned instead of the windows, which are still kept.
 */
#include "platform/standin/top_level_windows_standin.h"

#include <utility>

namespace tarvelix::platform::standin {

void TopLevelWindowsStandin::open_window(TopLevelWindow window) {
  const std::scoped_lock lock(mutex_);
  windows_.push_back(std::move(window));
}

void TopLevelWindowsStandin::fail_listing(WindowsError error) {
  const std::scoped_lock lock(mutex_);
  failure_ = error;
}

std::expected<std::vector<TopLevelWindow>, WindowsError> TopLevelWindowsStandin::list() const {
  const std::scoped_lock lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  return windows_;
}

}  // namespace tarvelix::platform::standin

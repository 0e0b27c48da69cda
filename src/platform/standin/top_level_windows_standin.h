#pragma once
// The stand-in desktop: the top-level windows a test opens, or none (a
// Linux host shows no Windows windows). Safe to use from several threads.

#include <mutex>
#include <optional>
#include <vector>

#include "platform/top_level_windows.h"

namespace tarvelix::platform::standin {

class TopLevelWindowsStandin final : public TopLevelWindows {
 public:
  // Adds a window behind the ones already open.
  void open_window(TopLevelWindow window);
  // Makes every later listing fail with `error`.
  void fail_listing(WindowsError error);

  std::expected<std::vector<TopLevelWindow>, WindowsError> list() const override;

 private:
  mutable std::mutex mutex_;
  std::vector<TopLevelWindow> windows_;
  std::optional<WindowsError> failure_;
};

}  // namespace tarvelix::platform::standin

#pragma once
// The desktop's top-level windows as Windows lists them: for each one the
// process that owns it, whether it is visible and its window class name.
// Child windows are never listed.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

struct TopLevelWindow {
  std::uint32_t pid = 0;
  bool visible = false;
  // The class name's UTF-16 units as registered; empty when it cannot be read.
  std::u16string class_name{};

  friend bool operator==(const TopLevelWindow&, const TopLevelWindow&) = default;
};

class TopLevelWindows {
 public:
  virtual ~TopLevelWindows() = default;

  // Every top-level window, in the system's z-order.
  virtual std::expected<std::vector<TopLevelWindow>, WindowsError> list() const = 0;
};

}  // namespace tarvelix::platform

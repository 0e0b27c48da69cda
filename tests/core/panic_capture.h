#pragma once
// Installs a panic hook that keeps every report, for the lifetime of the
// object; the default report is back afterwards.

#include <mutex>
#include <vector>

#include "core/panic.h"

namespace tarvelix::test_support {

class PanicCapture {
 public:
  PanicCapture() {
    core::set_panic_hook([this](const core::PanicInfo& info) {
      std::lock_guard lock(mutex_);
      reports_.push_back(info);
    });
  }
  ~PanicCapture() { core::set_panic_hook({}); }
  PanicCapture(const PanicCapture&) = delete;
  PanicCapture& operator=(const PanicCapture&) = delete;

  std::vector<core::PanicInfo> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<core::PanicInfo> reports_;
};

}  // namespace tarvelix::test_support

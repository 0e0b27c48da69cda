#include "core/clock.h"

#include <algorithm>
#include <chrono>

namespace tarvelix::core {

std::int64_t system_now_micros() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
}

}  // namespace tarvelix::core

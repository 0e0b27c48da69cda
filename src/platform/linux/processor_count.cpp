#include "platform/processor_count.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tarvelix::platform {

// A process pinned to some cores gains nothing from threads beyond them.
std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace tarvelix::platform

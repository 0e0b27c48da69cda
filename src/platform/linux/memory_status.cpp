#include "platform/memory_status.h"

#include <fstream>
#include <sstream>
#include <string>

namespace tarvelix::platform {

// The kernel's own estimate, page cache that can be dropped included.
std::optional<std::uint64_t> available_memory() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t kib = 0;
    if (fields >> key >> kib && key == "MemAvailable:") return kib * 1024;
  }
  return std::nullopt;
}

}  // namespace tarvelix::platform

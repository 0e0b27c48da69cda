#pragma once
// How many processors this process may run on (the bits of its affinity
// mask, GetProcessAffinityMask on Windows); at least 1.

#include <cstddef>

namespace tarvelix::platform {

std::size_t usable_processors();

}  // namespace tarvelix::platform

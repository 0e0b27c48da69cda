#pragma once
// Clocks that tests can replace. Defaults read the system clocks.

#include <chrono>
#include <cstdint>
#include <functional>

namespace tarvelix::core {

// Wall-clock microseconds since 1970-01-01 UTC; 0 before 1970.
std::int64_t system_now_micros();

using WallClock = std::function<std::int64_t()>;  // microseconds since 1970
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

}  // namespace tarvelix::core

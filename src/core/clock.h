#pragma once
// The wall clock of core's own texts (the panic text). Everything above core
// reads time through platform::Clock.

#include <cstdint>

namespace tarvelix::core {

// Wall-clock microseconds since 1970-01-01 UTC; 0 before 1970.
std::int64_t system_now_micros();

}  // namespace tarvelix::core

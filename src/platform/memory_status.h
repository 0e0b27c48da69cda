#pragma once
// How much physical memory the machine can give without swapping
// (GlobalMemoryStatusEx's ullAvailPhys on Windows); nullopt when unknown.

#include <cstdint>
#include <optional>

namespace tarvelix::platform {

std::optional<std::uint64_t> available_memory();

}  // namespace tarvelix::platform

#pragma once
// How far a device listing follows the SDK. USB nests at most seven tiers
// and a machine or server offers a few hundred devices; a deeper or longer
// listing, or a device handle met twice, is an SDK that would never end the
// walk, so the listing fails instead of growing without bound. A listing
// also ends as soon as its command has answered without it (the restart
// latch is set then): nobody waits for the rest.

#include <cstddef>

namespace tarvelix::usb {

inline constexpr std::size_t kMaxHubDepth = 16;
inline constexpr std::size_t kMaxListedDevices = 4096;

}  // namespace tarvelix::usb

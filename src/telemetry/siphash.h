#pragma once
// SipHash-1-3 with the all-zero key: the fingerprint of a query observation.

#include <cstdint>
#include <span>

namespace tarvelix::telemetry {

std::uint64_t siphash13_zero_key(std::span<const std::uint8_t> data);

}  // namespace tarvelix::telemetry

#pragma once
// The limits every measurement keeps, and the echo of the options in results.

#include <expected>

#include "core/json.h"
#include "network_quality/options.h"
#include "network_quality/probe_error.h"

namespace tarvelix::network_quality {

inline constexpr const char* kInvalidOptionsMessage =
    "Invalid host/port or probe limits (count 1..600, batch size 1..10, batch wait 10..1000 ms, "
    "response wait 100..5000 ms, round timeout 100..12000 ms; sending must fit within round)";

// One error for every breach: the message does not say which rule failed.
std::expected<void, ProbeError> validate_probe_options(const Options& options);

// The seven keys in their declared order, values as received.
core::Json options_to_json(const Options& options);

}  // namespace tarvelix::network_quality

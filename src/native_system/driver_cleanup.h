#pragma once
// The driver-remnant clean-up: removes the driver packages, services and
// files of a plan that carry one of its publishers. A first pass only
// reads (plan checks, blocked services, ownership of every driver file,
// service image paths, packages to remove), so any refusal leaves the
// machine as it was; then packages, services, files and the reboot marker
// are changed in that order, and a failure there ends the run with what
// was done before it kept.

#include <expected>
#include <string>
#include <string_view>

#include "native_system/arguments.h"
#include "native_system/driver_cleanup_result.h"
#include "telemetry/telemetry.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::native_system {

// What the marker file holds while a restart is owed: 32 bytes, no line end.
inline constexpr std::string_view reboot_marker_text = "Driver removal requires restart.";

// The operation, on the calling thread; OEM INFs Windows cannot place in
// the driver store are reported through `telemetry` and passed over.
std::expected<DriverCleanupResult, std::string> cleanup_driver_remnants(platform::Platform& platform,
                                                                        telemetry::Telemetry& telemetry,
                                                                        const DriverCleanupPlan& plan);

}  // namespace tarvelix::native_system

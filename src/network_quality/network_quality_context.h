#pragma once
// The work of the command native_network_quality_context: the default
// internet adapter a measurement runs over, so that the page can label it.

#include <expected>
#include <string>

#include "core/json.h"
#include "core/task_runtime.h"
#include "telemetry/telemetry.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::network_quality {

// Run in place on `runtime`'s lane thread, then a thread "network-quality-context"
// carrying the caller's log context: the adapter's JSON object (fingerprint,
// isWireless, adapterGuid), null when there is none, or the error text of the
// query or of its thread.
std::expected<core::Json, std::string> network_quality_context(const platform::Platform& platform,
                                                               telemetry::Telemetry& telemetry,
                                                               core::TaskRuntime& runtime);

}  // namespace tarvelix::network_quality

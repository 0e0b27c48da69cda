#pragma once
// The command is_wifi: whether the default internet adapter is a wireless
// one. It never fails: every failure, of the work or of its thread, is one
// warning record and the answer false.

#include <expected>
#include <string_view>

#include "core/task_runtime.h"
#include "telemetry/operation_records.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::network {

// The query on a worker of `runtime`'s pool, then on a thread named `command`.
std::expected<bool, telemetry::NoErrorValue> is_wifi(const platform::Platform& platform,
                                                     telemetry::Telemetry& telemetry, core::TaskRuntime& runtime,
                                                     std::string_view command);

}  // namespace tarvelix::network

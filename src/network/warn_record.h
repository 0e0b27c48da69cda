#pragma once
// The warning records of the network commands: level "warn", module
// "app::common", no fields, in the current log context.

#include <string>
#include <string_view>

#include "telemetry/telemetry.h"

namespace tarvelix::network {

void warn_record(telemetry::Telemetry& telemetry, std::string_view event, const std::string& message);

}  // namespace tarvelix::network

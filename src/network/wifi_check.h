#pragma once
// The command is_wifi: whether the default internet adapter is a wireless
// one. It never fails: every failure, of the work or of its thread, is one
// warning record and the answer false.

#include <expected>
#include <memory>

#include "platform/platform.h"
#include "telemetry/operation_records.h"

namespace tarvelix::network {

std::expected<bool, telemetry::NoErrorValue> is_wifi(std::shared_ptr<platform::Platform> platform);

}  // namespace tarvelix::network

#pragma once
// The records that the service commands' workers write besides the frame's
// start and completion records, all with the caller's log context.

#include <cstdint>
#include <string_view>

#include "native_system/command_output.h"
#include "telemetry/telemetry.h"

namespace tarvelix::native_system {

// "[NATIVE_SYSTEM] service start ready name=<name> elapsed=<ms>ms".
void write_start_ready_record(telemetry::Telemetry& telemetry, std::string_view name, std::int64_t elapsed_ms);

// "[NATIVE_SYSTEM] service <verb> name=<name> code=<code> elapsed=<ms>ms",
// the verbs being start, stop, create, delete and config.
void write_service_timing_record(telemetry::Telemetry& telemetry, std::string_view verb, std::string_view name,
                                 std::int32_t code, std::int64_t elapsed_ms);

// The query observation of one service's answer under `event`.
void observe_service_answer(telemetry::Telemetry& telemetry, std::string_view event, std::string_view name,
                            const NativeCommandOutput& answer);

}  // namespace tarvelix::native_system

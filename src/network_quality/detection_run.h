#pragma once
// The work of the commands native_network_quality_test and
// native_network_quality_cancel, without their operation records.

#include <expected>

#include "core/json.h"
#include "core/log_context.h"
#include "core/task_runtime.h"
#include "network_quality/network_quality_state.h"
#include "network_quality/options.h"
#include "network_quality/probe_error.h"
#include "network_quality/probe_progress.h"
#include "network_quality/probe_run.h"

namespace tarvelix::network_quality {

// Name of the build setting that holds the key shared with the reflector.
inline constexpr const char* kProbeKeySetting = "probe_key_hex";

// Takes the single-probe slot and runs one measurement in place on
// `runtime`'s lane thread under `context`, reporting on `progress`. Answers the result's JSON (keys in
// declared order). Waits for the run however long it takes; the run bounds
// itself by roundTimeoutMs.
std::expected<core::Json, ProbeError> run_network_detection(core::TaskRuntime& runtime, const Options& options,
                                                            ProgressSink progress, NetworkQualityState& state,
                                                            const core::LogContext& context,
                                                            ProbeEnvironment environment = {});

}  // namespace tarvelix::network_quality

#pragma once
// Hand-over of the shell page's browser storage to the web interface: the
// page stages a snapshot at every start, the web interface takes it and
// declares the hand-over complete, which writes the marker file ".m".

#include <expected>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/log_context.h"
#include "core/native_log_error.h"
#include "telemetry/telemetry.h"
#include "web_runtime/legacy_storage_payload.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::web_runtime {

struct StageLegacyStorageResult {
  bool clearSource = false;  // the hand-over is done: the page clears its storages
};

// {"clearSource":true|false}
core::Json stage_legacy_storage_result_to_json(const StageLegacyStorageResult& result);

// Stages `payload` unless the marker exists (then it is dropped and the
// answer says clearSource). Never fails.
StageLegacyStorageResult stage_legacy_storage(WebRuntime& runtime, LegacyStoragePayload payload);

// The staged payload, which stays staged; nullopt when none is or the lock
// is poisoned.
std::optional<LegacyStoragePayload> take_legacy_storage(WebRuntime& runtime);

// The native operation of the migration's completion, recorded to
// `telemetry` under `operation`: writes the marker ("1"), then clears the staged payload. Errors (as `original`):
// "marker lock poisoned", "marker path missing", the system's text.
std::expected<void, core::NativeLogError> complete_legacy_storage_migration(telemetry::Telemetry& telemetry,
                                                                            WebRuntime& runtime,
                                                                            std::string_view operation,
                                                                            std::optional<core::LogContext> context);

}  // namespace tarvelix::web_runtime

#pragma once
// The page's telemetry commands and get_identity_id, over decoded arguments.
// Each answers its JSON result or an error text. telemetry_context and
// telemetry_page_ready are in telemetry_startup.h.

#include <expected>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/task_runtime.h"
#include "platform/registry.h"
#include "telemetry/telemetry.h"

namespace tarvelix::telemetry {

inline constexpr std::size_t kMaxAppendRecords = 200;
inline constexpr std::size_t kMaxAppendBytes = 8'388'608;

// Stores the page's records (with the store's base attributes and source
// "web") and answers null; an error record among them asks for an upload.
// Errors: "telemetry unavailable", "invalid log batch", the store's texts.
// The store is written by work run in place on `runtime`'s lane thread.
std::expected<core::Json, std::string> telemetry_append(Telemetry& telemetry, core::TaskRuntime& runtime,
                                                        std::vector<core::Json> events);

// Runs the shutdown routine in place on `runtime`'s lane thread; always null.
core::Json telemetry_shutdown(Telemetry& telemetry, core::TaskRuntime& runtime);

// {"machineId", "clientId"} for the salt `diyId`; error
// "machine identity unavailable: <reason>".
std::expected<core::Json, std::string> get_identity_id(const platform::Registry& registry, const std::string& diyId);

}  // namespace tarvelix::telemetry

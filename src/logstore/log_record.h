#pragma once
// What the telemetry layer hands to the store for one native log call, and the
// JSON type of stored records.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/log_context.h"

namespace tarvelix::logstore {

// Stored records keep their members sorted by key (std::map), so their text
// form is the same whatever order the keys were written in.
using RecordJson = nlohmann::json;
using TelemetryRecord = RecordJson;

inline constexpr std::string_view kLevelDebug = "debug";
inline constexpr std::string_view kLevelInfo = "info";
inline constexpr std::string_view kLevelWarn = "warn";
inline constexpr std::string_view kLevelError = "error";

struct LogRecord {
  std::uint64_t occurred_at = 0;  // microseconds since 1970-01-01 UTC
  std::string level;
  std::string module;
  std::string name;  // the event name
  std::string message;
  core::LogContext context;
  RecordJson fields = RecordJson::object();
};

// Compact JSON text; invalid UTF-8 is replaced rather than thrown on.
std::string record_json_text(const RecordJson& value);

}  // namespace tarvelix::logstore

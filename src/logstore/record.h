#pragma once
// The stored record: building one from a native log call, and turning any
// record object into the row the writer inserts.

#include <cstdint>
#include <expected>
#include <string>

#include "core/log_context.h"
#include "logstore/log_record.h"
#include "platform/clock.h"

namespace tarvelix::logstore {

class TelemetryStore;

struct PreparedRecord {
  std::string id;    // the record's event_id
  std::string body;  // compact JSON text, members sorted
  std::int64_t occurred = 0;

  bool operator==(const PreparedRecord&) const = default;
};

inline constexpr std::size_t kMaxEventIdBytes = 160;

// Takes the store's next source_seq; never fails. The caller may add keys to
// the result before submitting it.
TelemetryRecord build_record(TelemetryStore& store, std::string_view level, std::string_view module,
                             std::string_view event, std::string_view message, const core::LogContext& context,
                             RecordJson fields);

// Checks event_id and occurred_at and writes the body. Errors: "missing
// event_id", "invalid event_id", "invalid occurred_at".
std::expected<PreparedRecord, std::string> prepare_record(TelemetryRecord record);

// Writes the set correlation fields (trace_id .. user_id) into `object`.
void merge_log_context_fields(const core::LogContext& context, RecordJson& object);

// 32 lower-case hexadecimal digits of a random version-4 UUID.
std::string new_event_id();

// Wall-clock microseconds since 1970; 0 before 1970.
std::uint64_t now_micros(const platform::Clock& clock);

}  // namespace tarvelix::logstore

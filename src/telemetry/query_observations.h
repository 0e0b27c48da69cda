#pragma once
// Suppression of unchanged query results: a result is recorded only when it
// is new or changed for its key; repeats are counted and summarised as
// "native.query.repeated". Only calls whose context has an observation_key
// are filtered.

#include <string>
#include <string_view>

#include "logstore/log_record.h"
#include "telemetry/telemetry.h"

namespace tarvelix::telemetry {

// False when `observation` is an unchanged repeat for its key.
bool should_log_query_observation(Telemetry& telemetry, std::string_view name, const logstore::RecordJson& observation);

// Writes the "Native query observation" record unless it is a repeat.
void observe_query(Telemetry& telemetry, std::string_view event, logstore::RecordJson fields);
// To the process's telemetry, for the threads that emit_log_record's
// overload without one serves (telemetry/records.h).
void observe_query(std::string_view event, logstore::RecordJson fields);

// Stores the entry's summary when it counted repeats and the store runs.
void summarize_repeated_results(Telemetry& telemetry, const QueryObservationEntry& entry);

// Empties the cache, summarising every entry (shutdown). A poisoned cache
// is left alone.
void drain_query_observations(Telemetry& telemetry);

// name:trace_id:parent_span_id:connect_id:user_id:observation_key:service
std::string observation_key(std::string_view name, const core::LogContext& context,
                            const logstore::RecordJson& observation);

}  // namespace tarvelix::telemetry

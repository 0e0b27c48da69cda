#include "telemetry/operation_records.h"

#include "logstore/record.h"
#include "telemetry/operation_outcome.h"
#include "telemetry/query_observations.h"
#include "telemetry/records.h"

namespace tarvelix::telemetry {
namespace {

using logstore::RecordJson;

// What the filter compares for a successful query.
RecordJson query_observation(const OperationTraits& traits, const RecordJson& value) {
  return traits.observation ? traits.observation(value) : value;
}

}  // namespace

void observe_operation_started(Telemetry& telemetry, std::string_view operation) {
  emit_log_record(telemetry, logstore::kLevelDebug, "native", "native." + std::string(operation) + ".started",
                  "Native operation started", RecordJson{{"operation", operation}});
}

std::optional<std::string> observe_operation_completed(Telemetry& telemetry, std::string_view operation,
                                                       const OperationTraits& traits,
                                                       std::chrono::steady_clock::time_point start,
                                                       const std::expected<RecordJson, std::string>& outcome) {
  const RecordJson value = outcome ? *outcome : RecordJson(nullptr);
  RecordJson fields = classify_operation_outcome(traits.outcome, value);
  if (traits.records_result) fields["result"] = value;
  if (!outcome) {
    fields["outcome"] = "failed";
    fields["error"] = outcome.error();
  } else if (traits.query && !should_log_query_observation(telemetry, operation, query_observation(traits, value))) {
    return std::nullopt;
  }
  const bool failed = fields["outcome"] == "failed";
  std::optional<std::string> error_id;
  if (failed && telemetry.published_store().is_filled()) error_id = logstore::new_event_id();
  fields["operation"] = operation;
  fields["elapsedMs"] = elapsed_ms(start, telemetry.steady_now());
  fields["error_id"] = error_id ? RecordJson(*error_id) : RecordJson(nullptr);
  emit_log_record(telemetry, failed ? logstore::kLevelError : logstore::kLevelDebug, "native",
                  "native." + std::string(operation) + ".finished", "Native operation completed", std::move(fields));
  return error_id;
}

std::string worker_failure_text(std::string_view operation, const core::JobFailure& failure) {
  return std::string(operation) + " worker failed: " + failure.message;
}

}  // namespace tarvelix::telemetry

#pragma once
// How a native operation's result reads as an outcome under its rules.

#include "logstore/log_record.h"
#include "telemetry/operation_traits.h"

namespace tarvelix::telemetry {

// {"outcome": "success" | "failed" | "skipped"} plus `code`, `reason`,
// `errorCode` and `error` where the result calls for them.
logstore::RecordJson classify_operation_outcome(const OutcomeRules& rules, const logstore::RecordJson& value);

}  // namespace tarvelix::telemetry

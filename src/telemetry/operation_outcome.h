#pragma once
// How a native operation's result reads as an outcome, and which operations
// are read-only queries.

#include <string_view>

#include "logstore/log_record.h"

namespace tarvelix::telemetry {

// {"outcome": "success" | "failed" | "skipped"} plus `code`, `reason`,
// `errorCode` and `error` where the result calls for them.
logstore::RecordJson classify_operation_outcome(std::string_view operation, const logstore::RecordJson& value);

bool is_query_operation(std::string_view operation);

}  // namespace tarvelix::telemetry

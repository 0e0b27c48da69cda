#pragma once
// What the records of one native operation depend on besides its name: each
// command declares these with itself, so the record protocol knows no
// command names.

#include <cstdint>
#include <span>
#include <string_view>

#include "logstore/log_record.h"

namespace tarvelix::telemetry {

// A command-output code (`NativeCommandOutput.code`, a Windows error code)
// that means "nothing to do" rather than a failure.
struct SkipRule {
  std::int64_t code;
  std::string_view reason;  // the record's `reason`
};

struct OutcomeRules {
  std::span<const SkipRule> skipped{};
  // A boolean result false is a failed call ("native_result_false"), although
  // the page still receives false.
  bool false_is_failure = false;
  // The result is a map of command outputs, each classified by these rules
  // (in member-name order) before the map itself.
  const OutcomeRules* each_member = nullptr;
};

// What the repeat filter of queries compares instead of the whole result.
using QueryObservation = logstore::RecordJson (*)(const logstore::RecordJson& result);

struct OperationTraits {
  bool query = false;  // read-only: no start record, unchanged results filtered
  OutcomeRules outcome{};
  bool records_result = true;              // the completion record carries `result`
  QueryObservation observation = nullptr;  // nullptr: the result itself
};

}  // namespace tarvelix::telemetry

#include "telemetry/operation_outcome.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tarvelix::telemetry {
namespace {

using Json = logstore::RecordJson;

// The reason a non-zero exit code means "nothing to do", if it does.
std::optional<std::string_view> skip_reason(const OutcomeRules& rules, std::int64_t code) {
  for (const auto& rule : rules.skipped) {
    if (rule.code == code) return rule.reason;
  }
  return std::nullopt;
}

// The exit code of a command output ({code, stdout, stderr}); nullopt when
// the value is no command output or its code is no 64-bit integer.
std::optional<std::int64_t> command_output_code(const Json& value) {
  if (!value.is_object() || !value.contains("stdout") || !value.contains("stderr")) return std::nullopt;
  auto it = value.find("code");
  if (it == value.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  return std::nullopt;
}

Json classify_command_output(const OutcomeRules& rules, const Json& value, std::int64_t code) {
  Json answer = {{"outcome", "success"}, {"code", code}};
  if (auto reason = skip_reason(rules, code)) {
    answer["outcome"] = "skipped";
    answer["reason"] = std::string(*reason);
  } else if (code != 0) {
    answer["outcome"] = "failed";
    answer["error"] = value["stderr"];
  }
  return answer;
}

}  // namespace

Json classify_operation_outcome(const OutcomeRules& rules, const Json& value) {
  if (value.is_boolean() && !value.get<bool>() && rules.false_is_failure) {
    return {{"outcome", "failed"}, {"errorCode", "native_result_false"}, {"error", "Native SDK returned false"}};
  }
  if (value.is_object() && rules.each_member != nullptr) {
    // The record type keeps members in name order.
    for (const auto& member : value) {
      Json single = classify_operation_outcome(*rules.each_member, member);
      if (single["outcome"] == "failed") return single;
    }
  }
  if (auto code = command_output_code(value)) return classify_command_output(rules, value, *code);
  return {{"outcome", "success"}};
}

}  // namespace tarvelix::telemetry

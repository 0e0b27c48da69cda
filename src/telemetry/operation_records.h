#pragma once
// The records around every native command: a start record (unless it is a
// query) and one completion record with outcome, result, error, error_id and
// elapsedMs; a failure answers NativeLogError carrying the logged error_id.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/debug_text.h"
#include "core/json.h"
#include "core/log_context.h"
#include "core/native_log_error.h"
#include "core/task_runtime.h"
#include "logstore/log_record.h"
#include "telemetry/operation_traits.h"
#include "telemetry/telemetry.h"

namespace tarvelix::telemetry {

// The error of an operation that fails without a value ("()" in records,
// null as `original`).
using NoErrorValue = std::monostate;

void observe_operation_started(Telemetry& telemetry, std::string_view operation);

// `outcome` is the converted result (null when it could not be converted),
// or the debug rendering of the error. Returns the error_id it logged.
std::optional<std::string> observe_operation_completed(Telemetry& telemetry, std::string_view operation,
                                                       const OperationTraits& traits,
                                                       std::chrono::steady_clock::time_point start,
                                                       const std::expected<logstore::RecordJson, std::string>& outcome);

// "<operation> worker failed: <description>", the error of a blocking job
// that ended abnormally.
std::string worker_failure_text(std::string_view operation, const core::JobFailure& failure);

// Debug renderings and page values of the shared error types; owners of
// other error types add overloads of both in their own namespace.
inline std::string debug_rendering(const std::string& error) { return core::debug_quoted(error); }
inline std::string debug_rendering(NoErrorValue) { return "()"; }
inline core::Json error_value_to_json(const std::string& error) { return error; }
inline core::Json error_value_to_json(NoErrorValue) { return nullptr; }

namespace detail {

// The result as a JSON value; null when its writer fails.
template <class T>
logstore::RecordJson result_value(const T& value) {
  try {
    return logstore::RecordJson(core::Json(value));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace detail

// The records of one native operation: the start record (unless it is a
// query) when made, the completion record at complete(), which may come
// later and on another thread; each with the log context in force there.
class NativeOperation {
 public:
  NativeOperation(Telemetry& telemetry, std::string_view operation, const OperationTraits& traits)
      : telemetry_(telemetry), operation_(operation), traits_(traits), start_(telemetry.steady_now()) {
    if (!traits_.query) observe_operation_started(telemetry_, operation_);
  }

  // The answer for the page, a failure as NativeLogError with its error_id.
  template <class T, class E>
  std::expected<T, core::NativeLogError> complete(std::expected<T, E> outcome) const {
    if (outcome) {
      if constexpr (std::is_void_v<T>) {
        observe_operation_completed(telemetry_, operation_, traits_, start_, logstore::RecordJson(nullptr));
        return {};
      } else {
        observe_operation_completed(telemetry_, operation_, traits_, start_, detail::result_value(*outcome));
        return std::move(*outcome);
      }
    }
    auto error_id = observe_operation_completed(telemetry_, operation_, traits_, start_,
                                                std::unexpected(debug_rendering(outcome.error())));
    return std::unexpected(core::NativeLogError{error_value_to_json(outcome.error()), std::move(error_id)});
  }

 private:
  Telemetry& telemetry_;
  std::string_view operation_;
  OperationTraits traits_;
  std::chrono::steady_clock::time_point start_;
};

// Runs `work` (returning std::expected<T, E>) as the native operation
// `operation` with its `traits`, with `context` (or, when absent, the context
// in force) current for the work and its records.
template <class Work>
auto run_native_operation(Telemetry& telemetry, std::string_view operation, const OperationTraits& traits,
                          std::optional<core::LogContext> context, Work&& work) {
  return core::scope_log_context(std::move(context).value_or(core::current_log_context()), [&] {
    const NativeOperation records(telemetry, operation, traits);
    return records.complete(work());
  });
}

}  // namespace tarvelix::telemetry

#include "core/log_context.h"

#include <span>

namespace tarvelix::core {
namespace {

// Each thread's own slot; only that thread touches it, so no lock.
thread_local LogContext thread_slot;
// Points at the context owned by the innermost scope_log_context running on
// this thread.
thread_local const LogContext* task_slot = nullptr;

using Field = std::optional<std::string> LogContext::*;

struct NamedField {
  std::string_view key;
  Field member;
};

// Declaration order, which is also the array form's order.
constexpr NamedField kFields[] = {
    {"observation_key", &LogContext::observation_key},
    {"trace_id", &LogContext::trace_id},
    {"span_id", &LogContext::span_id},
    {"parent_span_id", &LogContext::parent_span_id},
    {"request_id", &LogContext::request_id},
    {"order_id", &LogContext::order_id},
    {"connect_id", &LogContext::connect_id},
    {"user_id", &LogContext::user_id},
};

decode::RecordDecoder<LogContext> make_decoder() {
  decode::RecordDecoder<LogContext> decoder("LogContext");
  for (const auto& field : kFields) {
    decoder.optional(field.key, field.member, [](const Json& value) { return decode::text(value); });
  }
  return decoder;
}

}  // namespace

decode::Result<LogContext> decode_log_context(const Json& value) {
  static const decode::RecordDecoder<LogContext> decoder = make_decoder();
  return decoder(value);
}

Json log_context_to_json(const LogContext& context) {
  Json out = Json::object();
  // observation_key (the first field) stays out of the written form.
  for (const auto& field : std::span(kFields).subspan(1)) {
    if (const auto& value = context.*field.member) out[std::string(field.key)] = *value;
  }
  return out;
}

LogContext current_log_context() { return task_slot ? *task_slot : thread_slot; }

void set_current_log_context(const LogContext& context) { thread_slot = context; }

void restore_log_context(LogContext saved) { thread_slot = std::move(saved); }

namespace detail {

const LogContext* exchange_task_log_context(const LogContext* context) { return std::exchange(task_slot, context); }

LogContext exchange_thread_log_context(LogContext context) { return std::exchange(thread_slot, std::move(context)); }

}  // namespace detail
}  // namespace tarvelix::core

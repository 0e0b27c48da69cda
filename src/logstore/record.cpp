#include "logstore/record.h"

#include <unistd.h>

#include <array>
#include <limits>
#include <utility>

#include "core/ascii.h"
#include "core/panic.h"
#include "core/uuid.h"
#include "logstore/telemetry_store.h"

namespace tarvelix::logstore {
namespace {

void promote_texts(const RecordJson& fields, RecordJson& record) {
  for (const char* name : {"plugin", "outcome", "state", "method", "reason", "operation"}) {
    auto member = fields.find(name);
    if (member != fields.end() && member->is_string()) record[name] = *member;
  }
}

void promote_numbers(const RecordJson& fields, RecordJson& record) {
  // Later pairs win over earlier ones that write the same key.
  static constexpr std::array<std::pair<const char*, const char*>, 7> kPairs{{
      {"elapsedMs", "duration_ms"},
      {"durationMs", "duration_ms"},
      {"retryCount", "attempt"},
      {"attempt", "attempt"},
      {"repeat_count", "repeat_count"},
      {"first_occurred_at", "first_occurred_at"},
      {"last_occurred_at", "last_occurred_at"},
  }};
  for (const auto& [from, to] : kPairs) {
    auto member = fields.find(from);
    if (member != fields.end() && member->is_number()) record[to] = *member;
  }
}

void write_error_code(const RecordJson& fields, RecordJson& record) {
  auto member = fields.find("errorCode");
  if (member == fields.end()) member = fields.find("code");
  if (member == fields.end()) return;
  record["error_code"] = member->is_string() ? member->get<std::string>() : record_json_text(*member);
}

void write_error(const RecordJson& fields, RecordJson& record) {
  auto error = fields.find("error");
  if (error == fields.end() || !error->is_string()) return;
  auto id = fields.find("error_id");
  const bool has_id = id != fields.end() && id->is_string() && !id->get_ref<const std::string&>().empty();
  record["error_id"] = has_id ? id->get<std::string>() : new_event_id();
  record["error_message"] = *error;
  auto type = fields.find("error_type");
  record["error_type"] =
      type != fields.end() && type->is_string() ? type->get<std::string>() : std::string("native_error");
  record["error_stack"] = core::capture_stack_trace();
}

bool is_event_id_byte(char c) { return core::is_ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_'; }

}  // namespace

std::string record_json_text(const RecordJson& value) {
  return value.dump(-1, ' ', false, RecordJson::error_handler_t::replace);
}

TelemetryRecord build_record(TelemetryStore& store, std::string_view level, std::string_view module,
                             std::string_view event, std::string_view message, const core::LogContext& context,
                             RecordJson fields) {
  const std::uint64_t seq = store.take_source_seq();
  TelemetryRecord record = store.base_attributes().is_object() ? store.base_attributes() : RecordJson::object();
  record["schema_version"] = 1;
  record["event_id"] = store.source_instance_id() + ":" + std::to_string(seq);
  record["source_instance_id"] = store.source_instance_id();
  record["source_seq"] = seq;
  record["source"] = store.source();
  record["pid"] = static_cast<std::int64_t>(::getpid());
  record["occurred_at"] = now_micros(*store.options().clock);
  record["module"] = module;
  record["event"] = event;
  record["message"] = message;
  record["level"] = level;
  merge_log_context_fields(context, record);
  if (fields.is_object()) {
    promote_texts(fields, record);
    promote_numbers(fields, record);
    write_error_code(fields, record);
    write_error(fields, record);
    record["details_json"] = record_json_text(fields);
  } else {
    record["details_json"] = record_json_text(RecordJson{{"value", std::move(fields)}});
  }
  return record;
}

std::expected<PreparedRecord, std::string> prepare_record(TelemetryRecord record) {
  auto event_id = record.find("event_id");
  if (event_id == record.end() || !event_id->is_string()) return std::unexpected("missing event_id");
  std::string id = event_id->get<std::string>();
  if (id.size() > kMaxEventIdBytes) return std::unexpected("invalid event_id");
  for (char c : id) {
    if (!is_event_id_byte(c)) return std::unexpected("invalid event_id");
  }
  auto occurred_at = record.find("occurred_at");
  if (occurred_at == record.end()) return std::unexpected("invalid occurred_at");
  std::int64_t occurred = 0;
  if (occurred_at->is_number_unsigned()) {
    const auto value = occurred_at->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected("invalid occurred_at");
    }
    occurred = static_cast<std::int64_t>(value);
  } else if (occurred_at->is_number_integer()) {
    occurred = occurred_at->get<std::int64_t>();
  } else {
    return std::unexpected("invalid occurred_at");
  }
  return PreparedRecord{std::move(id), record_json_text(record), occurred};
}

void merge_log_context_fields(const core::LogContext& context, RecordJson& object) {
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"trace_id", &context.trace_id},     {"span_id", &context.span_id},   {"parent_span_id", &context.parent_span_id},
      {"request_id", &context.request_id}, {"order_id", &context.order_id}, {"connect_id", &context.connect_id},
      {"user_id", &context.user_id},
  };
  for (const auto& [name, value] : fields) {
    if (value->has_value()) object[name] = **value;
  }
}

std::string new_event_id() { return core::new_uuid_v4_hex(); }

std::uint64_t now_micros(const platform::Clock& clock) {
  const std::int64_t micros = clock.wall_micros();
  return micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
}

}  // namespace tarvelix::logstore

/*
 * Routes each record either to the published store or, before there is one, to a bounded start-up
 * buffer. The buffer's lock is taken before the store slot is read, so the choice and the push are
 * one step for anyone else holding that lock. Start-up marks pass through the same route, and
 * stored error records also set the upload signal's request flag. Taking the buffer hands over its
 * records and counters together.
 */
#include "telemetry/records.h"

#include "core/log_context.h"
#include "logstore/record.h"

namespace tarvelix::telemetry {

std::optional<std::uint64_t> measured_size(const logstore::LogRecord& record) {
  try {
    // Member order does not change the length, so the sorted type serves.
    logstore::RecordJson form = logstore::RecordJson::object();
    form["occurred_at"] = record.occurred_at;
    form["level"] = record.level;
    form["module"] = record.module;
    form["name"] = record.name;
    form["message"] = record.message;
    form["context"] = core::log_context_to_json(record.context);
    form["fields"] = record.fields;
    // The length of the compact dump in bytes, which is what the buffer's byte limit counts.
    return form.dump().size();
  } catch (const std::exception&) {
    return std::nullopt;  // invalid UTF-8: counts as too large
  }
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  // Part milliseconds are cut off, so 1.9 ms gives 1, and a negative span gives 0 rather than a
  // huge unsigned number.
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

void emit_log_record(Telemetry& telemetry, std::string_view level, std::string_view module, std::string_view name,
                     std::string_view message, logstore::RecordJson fields) {
  auto guard = telemetry.startup_buffer().lock_ignoring_poison();
  if (auto store = telemetry.published_store().get()) {
    // Released before the write, so that other emitting threads do not queue behind the store.
    guard.lock().unlock();
    logstore::log_record(*store, level, module, name, message, core::current_log_context(), std::move(fields));
    if (level == logstore::kLevelError) request_upload_now(telemetry);
    return;
  }
  logstore::LogRecord record{static_cast<std::uint64_t>(telemetry.now_micros()),
                             std::string(level),
                             std::string(module),
                             std::string(name),
                             std::string(message),
                             core::current_log_context(),
                             std::move(fields)};
  const auto& limits = telemetry.options().buffer;
  StartupBuffer& buffer = *guard;
  const auto size = measured_size(record);
  // total_bytes never exceeds max_bytes, so the subtraction cannot wrap. With 432 bytes left, a
  // record of 432 is kept and one of 433 is dropped. The empty size must be ruled out before it is
  // dereferenced.
  if (buffer.records.size() >= limits.max_records || !size || *size > limits.max_bytes - buffer.total_bytes) {
    ++buffer.dropped;
    return;
  }
  buffer.total_bytes += *size;
  buffer.records.push_back(std::move(record));
}

void emit_log_record(std::string_view level, std::string_view module, std::string_view name, std::string_view message,
                     logstore::RecordJson fields) {
  emit_log_record(process_telemetry(), level, module, name, message, std::move(fields));
}

void mark_startup_phase(Telemetry& telemetry, std::string_view name, logstore::RecordJson fields) {
  // Read before steady_now() because the first call sets the start instant; the other order could
  // put the start after the end.
  const auto start = telemetry.process_start_instant();
  // Adding a named member to an array or a plain value would throw, so anything but an object is
  // replaced.
  if (!fields.is_object()) fields = logstore::RecordJson::object();
  fields["sinceEntryMs"] = elapsed_ms(start, telemetry.steady_now());
  emit_log_record(telemetry, logstore::kLevelInfo, "startup", name, name, std::move(fields));
}

void request_upload_now(Telemetry& telemetry) {
  auto signal = telemetry.published_upload_signal().get();
  if (!signal) return;
  auto guard = signal->state.lock();
  if (!guard) return;  // poisoned: skip the request
  (*guard)->upload_requested = true;
  signal->changed.notify_all();
}

StartupBuffer take_startup_buffer(Telemetry& telemetry) {
  auto guard = telemetry.startup_buffer().lock_ignoring_poison();
  // Swapping in a fresh buffer also resets total_bytes and dropped, so the limits apply anew.
  return std::exchange(*guard, StartupBuffer{});
}

}  // namespace tarvelix::telemetry

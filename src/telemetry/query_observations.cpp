/*
 * Filters query observations so that an unchanged result is not stored again and again. A call
 * builds a key from its name, log context and service, hashes the observation and compares that
 * hash with the cached entry under the cache lock. New or changed results go on to
 * emit_log_record, while repeats only raise a counter in the entry. Counters reach the store as
 * summaries when the repeat window ends, the result changes, the entry is evicted or the cache is
 * drained.
 */
#include "telemetry/query_observations.h"

#include <algorithm>

#include "core/digest.h"
#include "telemetry/records.h"
#include "telemetry/siphash.h"

namespace tarvelix::telemetry {
namespace {

using logstore::RecordJson;

std::uint64_t observation_hash(const RecordJson& observation) {
  std::string text = logstore::record_json_text(observation);
  // The extra byte is part of the hashed input, and 0xFF cannot occur in valid UTF-8 text.
  text.push_back('\xFF');
  return siphash13_zero_key(core::as_bytes(text));
}

std::string service_part(const RecordJson& observation) {
  if (!observation.is_object()) return {};
  // The first member present decides: a serviceName that is not a string gives an empty part and
  // deviceKey is not tried.
  for (const char* member : {"serviceName", "deviceKey"}) {
    auto it = observation.find(member);
    if (it != observation.end()) return it->is_string() ? it->get<std::string>() : std::string();
  }
  return {};
}

void evict_oldest(Telemetry& telemetry, std::unordered_map<std::string, QueryObservationEntry>& cache) {
  auto oldest = std::min_element(cache.begin(), cache.end(), [](const auto& a, const auto& b) {
    return a.second.last_occurred_at < b.second.last_occurred_at;
  });
  // The entry is moved out before the erase, which would leave a reference to it dangling, and its
  // pending repeats are still summarised.
  const QueryObservationEntry evicted = std::move(oldest->second);
  cache.erase(oldest);
  summarize_repeated_results(telemetry, evicted);
}

}  // namespace

std::string observation_key(std::string_view name, const core::LogContext& context, const RecordJson& observation) {
  std::string key(name);
  // An absent part still adds its colon, so positions stay fixed: name "q", trace "t1",
  // observation key "k" and service "s" give "q:t1::::k:s".
  for (const auto* part :
       {&context.trace_id, &context.parent_span_id, &context.connect_id, &context.user_id, &context.observation_key}) {
    key += ':';
    key += part->value_or(std::string());
  }
  key += ':';
  key += service_part(observation);
  return key;
}

bool should_log_query_observation(Telemetry& telemetry, std::string_view name, const RecordJson& observation) {
  const core::LogContext context = core::current_log_context();
  if (!context.observation_key) return true;
  // Serialising and hashing happen before the lock is taken, so other threads do not wait for
  // them.
  const std::uint64_t hash = observation_hash(observation);
  std::string key = observation_key(name, context, observation);

  auto locked = telemetry.query_cache().lock();
  if (!locked) return true;  // a poisoned cache turns the filter off
  auto& cache = **locked;
  const auto now = telemetry.steady_now();
  const std::int64_t wall_now = telemetry.now_micros();
  if (auto it = cache.find(key); it != cache.end()) {
    QueryObservationEntry& entry = it->second;
    if (entry.result_hash == hash) {
      ++entry.repeat_count;
      entry.last_occurred_at = wall_now;
      // The window is measured on the steady clock and the wall clock only supplies the stored
      // times. With a 30 s window opened at 0 s, repeats at 10 s and 31 s produce one summary with
      // repeat_count 2 at 31 s, and the next window starts there.
      if (now - entry.window_start >= telemetry.options().query_cache.repeat_window) {
        summarize_repeated_results(telemetry, entry);
        entry.repeat_count = 0;
        entry.first_occurred_at = entry.last_occurred_at;
        entry.window_start = now;
      }
      return false;
    }
    // The old result's repeats must be written now, because the insert below replaces the entry
    // with the new hash and a zero count.
    summarize_repeated_results(telemetry, entry);
  }
  if (cache.size() >= telemetry.options().query_cache.max_entries) evict_oldest(telemetry, cache);
  cache.insert_or_assign(std::move(key),
                         QueryObservationEntry{std::string(name), context, now, hash, 0, wall_now, wall_now});
  return true;
}

void observe_query(Telemetry& telemetry, std::string_view event, RecordJson fields) {
  if (!should_log_query_observation(telemetry, event, fields)) return;
  emit_log_record(telemetry, logstore::kLevelDebug, "native", event, "Native query observation", std::move(fields));
}

void observe_query(std::string_view event, RecordJson fields) {
  observe_query(process_telemetry(), event, std::move(fields));
}

void summarize_repeated_results(Telemetry& telemetry, const QueryObservationEntry& entry) {
  if (entry.repeat_count == 0) return;
  auto store = telemetry.published_store().get();
  // Without a published store the summary is dropped; it is not put in the start-up buffer.
  if (!store) return;
  RecordJson fields = {{"operation", entry.name},
                       {"repeat_count", entry.repeat_count},
                       {"first_occurred_at", entry.first_occurred_at},
                       {"last_occurred_at", entry.last_occurred_at}};
  // Uses the context saved with the entry, since the thread that triggers the summary may be
  // serving another request.
  logstore::log_record(*store, logstore::kLevelDebug, "native", "native.query.repeated",
                       "Repeated unchanged query results", entry.context, std::move(fields));
}

void drain_query_observations(Telemetry& telemetry) {
  auto locked = telemetry.query_cache().lock();
  if (!locked) return;
  auto taken = std::exchange(**locked, {});
  for (const auto& [key, entry] : taken) summarize_repeated_results(telemetry, entry);
}

}  // namespace tarvelix::telemetry

/*
 * Words the four warnings of a bounded query and hands each to warn_record under its own event
 * key, with the short name in the text so that records of different queries can be told apart.
 */
#include "network/bounded_query.h"

#include "network/warn_record.h"

namespace tarvelix::network {

void warn_spawn_failed(telemetry::Telemetry& telemetry, std::string_view short_name, std::string_view reason) {
  warn_record(telemetry, "native.common.common.spawn.query.failed",
              "[COMMON] spawn " + std::string(short_name) + " query failed: " + std::string(reason));
}

void warn_query_failed(telemetry::Telemetry& telemetry, std::string_view short_name, std::string_view error) {
  warn_record(telemetry, "native.common.common.query.failed",
              "[COMMON] query " + std::string(short_name) + " failed: " + std::string(error));
}

void warn_query_timeout(telemetry::Telemetry& telemetry, std::string_view short_name) {
  // The limit is held in nanoseconds, so it is cast before printing: 1,200,000,000 ns becomes 1200
  // and the text ends "timeout after 1200ms".
  warn_record(telemetry, "native.common.common.query.timeout.after.ms",
              "[COMMON] query " + std::string(short_name) + " timeout after " +
                  std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(bounded_query_limit).count()) +
                  "ms");
}

void warn_worker_disconnected(telemetry::Telemetry& telemetry, std::string_view short_name) {
  warn_record(telemetry, "native.common.common.query.worker.disconnected",
              "[COMMON] query " + std::string(short_name) + " worker disconnected");
}

}  // namespace tarvelix::network

/*
 * Emits a log record with a fixed level and module and an empty field object around the caller's
 * event and message.
 */
#include "network/warn_record.h"

#include "telemetry/records.h"

namespace tarvelix::network {

void warn_record(telemetry::Telemetry& telemetry, std::string_view event, const std::string& message) {
  telemetry::emit_log_record(telemetry, "warn", "app::common", event, message, logstore::RecordJson::object());
}

}  // namespace tarvelix::network

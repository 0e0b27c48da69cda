/*
 * Both functions end in one telemetry call that fixes the module name and the empty field object,
 * so a warning differs from other records only in level, event and text.
 */
#include "vpn_client/records.h"

#include <string>

#include "telemetry/records.h"

namespace tarvelix::vpn_client {

void ov_client_record(telemetry::Telemetry& telemetry, std::string_view level, std::string_view event,
                      std::string_view message) {
  telemetry::emit_log_record(telemetry, level, "app::ov_client_cmd", event, message, logstore::RecordJson::object());
}

// These warnings share one event name, so only the label and the error's values inside the message
// tell them apart.
void log_ov_client_warning(telemetry::Telemetry& telemetry, std::string_view label,
                           const softether::CommandError& error) {
  ov_client_record(telemetry, "warn", "native.ov_client_cmd.ov.client.code.source.message",
                   "[OV_CLIENT][" + std::string(label) + "] code=" + std::to_string(error.code) +
                       " source=" + error.source + " message=" + error.message);
}

}  // namespace tarvelix::vpn_client

/*
 * Builds the event name from the number, so 2 gives "native.ung.diagnostic.2", and emits the
 * message at debug level.
 */
#include "usb/ung_diagnostics.h"

#include <string>

#include "telemetry/records.h"

namespace tarvelix::usb {

void write_ung_diagnostic(int number, std::string_view message) {
  telemetry::emit_log_record("debug", "app::usb_ung", "native.ung.diagnostic." + std::to_string(number), message,
                             logstore::RecordJson::object());
}

}  // namespace tarvelix::usb

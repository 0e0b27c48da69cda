#include "app/startup/panic_hook.h"

#include "logstore/panic_file.h"
#include "telemetry/early_log.h"
#include "telemetry/telemetry.h"

namespace tarvelix::app {

void panic_hook(const core::PanicInfo& info) {
  // A panic may come from any thread, with no host at hand: the process's
  // telemetry is the host's.
  telemetry::Telemetry& telemetry = telemetry::process_telemetry();
  // Telemetry's clock reads 0 before 1970, as the panic text wants.
  const std::string text = core::format_panic_text(info, telemetry.now_micros() / 1'000'000);
  if (auto store = telemetry.published_store().get()) {
    logstore::write_panic_record(*store, text);
  } else {
    telemetry::write_early_log_error(telemetry, "process.panic", text);
  }
}

}  // namespace tarvelix::app

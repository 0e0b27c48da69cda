#pragma once
// Loading and releasing the SDK library, and the page's own latch of the
// restart-required flag.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/log_context.h"
#include "telemetry/telemetry.h"
#include "usb/ung_state.h"

namespace tarvelix::usb {

// The operations of ung_load_library and ung_unload_library, on the SDK
// runner. Opening keeps a held library (the path is not compared); closing removes the remote enumeration, then the
// server one, and releases the library only once both are gone.
std::expected<void, std::string> ung_open_library(UngState& state, std::string_view lib_path);
std::expected<void, std::string> ung_close_library(UngState& state);

// Sets the flag before anything else, then writes its one warning to
// `telemetry` with `context` (empty when none) current. Takes no lock and
// waits for no worker.
void ung_require_restart(telemetry::Telemetry& telemetry, const std::optional<core::LogContext>& context,
                         const std::shared_ptr<UngState>& state);

}  // namespace tarvelix::usb

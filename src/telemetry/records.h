#pragma once
// The one road of the host's own records: into the start-up buffer until the
// store is published, straight into the store afterwards.

#include <string_view>

#include "logstore/log_record.h"
#include "telemetry/telemetry.h"

namespace tarvelix::telemetry {

// Stamps the time and the current log context. Never fails; a record the
// buffer cannot take is counted as dropped. A stored record at level
// "error" asks for an immediate upload.
void emit_log_record(Telemetry& telemetry, std::string_view level, std::string_view module, std::string_view name,
                     std::string_view message, logstore::RecordJson fields);
// To the process's telemetry (the running host's): for work on threads that
// may outlive any host, such as the USB SDK workers, the USB device listener
// and the stalled network queries left to finish alone.
void emit_log_record(std::string_view level, std::string_view module, std::string_view name, std::string_view message,
                     logstore::RecordJson fields);

// An info record of module "startup" named `name`, with sinceEntryMs added.
void mark_startup_phase(Telemetry& telemetry, std::string_view name, logstore::RecordJson fields);

// Wakes the upload worker; nothing before the upload signal exists.
void request_upload_now(Telemetry& telemetry);

// Empties the start-up buffer (a poisoned lock is used anyway).
StartupBuffer take_startup_buffer(Telemetry& telemetry);

// The size of a buffered record's JSON form; nullopt when it cannot be written.
std::optional<std::uint64_t> measured_size(const logstore::LogRecord& record);

// Whole milliseconds between two instants.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);

}  // namespace tarvelix::telemetry

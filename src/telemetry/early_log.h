#pragma once
// The fallback file for records that cannot reach the store: one JSON object
// a line in a private folder of the user, imported by the next successful
// start. The folder is the host's own (created 0700, refused when it is a link
// or another user's) and the file is never a link, a FIFO, a device or
// another user's: what someone else plants there is neither followed, waited
// on nor imported.

#include <filesystem>
#include <string_view>

#include "logstore/log_record.h"
#include "logstore/telemetry_store.h"
#include "platform/known_folders.h"

namespace tarvelix::telemetry {

class Telemetry;

// Not the temporary folder: on Linux that is often the shared /tmp.
inline constexpr std::string_view kEarlyLogFolder = "tarvelix/early-log";

// <local app data>/tarvelix/early-log/tarvelix-early-<24 hex of SHA-256 of the
// executable's path>.jsonl; empty when the local app data folder is unknown
// (then nothing is written).
std::filesystem::path early_log_path_in(const platform::KnownFolders& folders);
// The same with the user's own folders.
std::filesystem::path default_early_log_path();

// Appends the compact JSON text and "\n" in one write, unless the file is
// already larger than `limit_bytes`. Creates the folder when it is missing.
// Silent on every failure.
void append_early_log_line(const std::filesystem::path& path, const logstore::RecordJson& value, bool flush,
                           std::uint64_t limit_bytes);
void append_early_log_line(Telemetry& telemetry, const logstore::RecordJson& value, bool flush);

// One flushed error line of module "startup".
void write_early_log_error(Telemetry& telemetry, std::string_view event, std::string_view message);

// Moves the start-up buffer into the file, then reports what it dropped.
void drain_startup_buffer_to_early_log(Telemetry& telemetry);

// Hands the file's lines to the store in chunks; deletes the file once all
// were accepted. Leaves it in place on any failure, and a file of another
// user is not read.
void import_early_log(Telemetry& telemetry, logstore::TelemetryStore& store);

}  // namespace tarvelix::telemetry

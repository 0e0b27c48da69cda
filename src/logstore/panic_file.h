#pragma once
// Records of fatal failures, written straight to a file in the store folder
// (one append and a sync) and moved into the database at the next open.

#include <string_view>

namespace tarvelix::logstore {

class TelemetryStore;

// Appends one "process.panic" record to <source_instance_id>.panic. Silent:
// over a limit or on any failure nothing (or at most a partial line) is written.
void write_panic_record(TelemetryStore& store, std::string_view description);

// Stores the records of every *.panic file and deletes the files stored.
// Silent; a file that cannot be stored stays for the next open.
void import_panic_files(TelemetryStore& store);

}  // namespace tarvelix::logstore

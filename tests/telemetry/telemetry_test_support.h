#pragma once
// Shared helpers of the telemetry tests: a temporary folder, clocks the test
// moves, options with short pauses and a private early log file, and direct
// reads of the store file.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "logstore/log_record.h"
#include "logstore/store_connection.h"
#include "platform/testing/manual_clock.h"
#include "support/eventually.h"
#include "support/runtime_config.h"
#include "support/telemetry_options.h"
#include "support/temp_folder.h"
#include "telemetry/telemetry.h"
#include "telemetry/telemetry_startup.h"

namespace tarvelix::test_support {

using logstore::RecordJson;

// Options for one test: its own early log file, waits scaled down a
// thousandfold (2 s cycles become 2 ms).
inline telemetry::TelemetryOptions test_options(const std::filesystem::path& folder) {
  auto options = test_support::telemetry_options_in(folder);
  options.upload.wait_scale = 0.001;
  return options;
}

// The same, with a clock that moves only when the test says so (the upload
// worker's waits included).
inline telemetry::TelemetryOptions test_options(const std::filesystem::path& folder,
                                                std::shared_ptr<platform::ManualClock> clock) {
  telemetry::TelemetryOptions options = test_options(folder);
  options.clock = std::move(clock);
  return options;
}

inline telemetry::TelemetryHost test_host(const std::filesystem::path& folder) {
  telemetry::TelemetryHost host;
  host.app_local_data = [folder]() -> std::expected<std::filesystem::path, std::string> { return folder / "app"; };
  host.shell_version = "2.0.1";
  host.os_version = "Test OS build 1.0";
  return host;
}

struct StoredRow {
  std::string id;
  RecordJson body;
  std::int64_t state = 0;
  std::string reason;
};

// Every row of logs.sqlite in `folder`, oldest first.
inline std::vector<StoredRow> stored_rows(const std::filesystem::path& folder) {
  std::vector<StoredRow> rows;
  auto connection = logstore::open_store_connection(folder);
  // On a loaded machine the store's writer can hold its lock past the busy
  // timeout; the reader waits for it a while longer.
  for (int attempt = 0; attempt < 40 && !connection && connection.error().is_busy_or_locked(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    connection = logstore::open_store_connection(folder);
  }
  if (!connection) {
    ADD_FAILURE() << connection.error().message;
    return rows;
  }
  auto statement =
      connection->database().prepare("SELECT id,body,state,coalesce(reason,'') FROM events ORDER BY queued,rowid");
  if (!statement) {
    ADD_FAILURE() << statement.error().message;
    return rows;
  }
  while (auto step = statement->step()) {
    if (!*step) break;
    rows.push_back({std::string(statement->column_text(0)), RecordJson::parse(statement->column_text(1)),
                    statement->column_int64(2), std::string(statement->column_text(3))});
  }
  return rows;
}

inline std::vector<StoredRow> rows_with_event(const std::vector<StoredRow>& rows, const std::string& event) {
  std::vector<StoredRow> out;
  for (const auto& row : rows)
    if (row.body.value("event", "") == event) out.push_back(row);
  return out;
}

inline std::vector<RecordJson> read_json_lines(const std::filesystem::path& file) {
  std::vector<RecordJson> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) lines.push_back(RecordJson::parse(line));
  return lines;
}

}  // namespace tarvelix::test_support

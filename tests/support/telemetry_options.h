#pragma once
// Telemetry for one test: its early log in the test's own folder, never the
// default one in the user's local app data, which every run of the same
// program shares.

#include <filesystem>

#include "telemetry/telemetry_options.h"

namespace tarvelix::test_support {

inline telemetry::TelemetryOptions telemetry_options_in(const std::filesystem::path& folder) {
  telemetry::TelemetryOptions options;
  options.early_log_path = folder / "early.jsonl";
  return options;
}

}  // namespace tarvelix::test_support

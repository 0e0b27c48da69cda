#include "web_runtime/legacy_storage.h"

#include <filesystem>
#include <system_error>

#include "platform/windows/os_error_text.h"
#include "telemetry/operation_records.h"
#include "web_runtime/file_io.h"

namespace tarvelix::web_runtime {
namespace fs = std::filesystem;
namespace {

constexpr telemetry::OperationTraits kCompleteTraits{};  // a change with plain outcomes

bool marker_exists(WebRuntime& runtime) {
  std::optional<fs::path> marker;
  if (auto path = runtime.markerPath.lock()) marker = **path;
  std::error_code ignored;
  return marker && fs::is_regular_file(*marker, ignored);
}

Outcome write_marker(WebRuntime& runtime) {
  std::optional<fs::path> marker;
  {
    auto path = runtime.markerPath.lock();
    if (!path) return std::unexpected(std::string("marker lock poisoned"));
    marker = **path;
  }
  if (!marker) return std::unexpected(std::string("marker path missing"));
  std::error_code error;
  fs::create_directories(marker->parent_path(), error);
  if (error) return std::unexpected(platform::errno_error_text(error));
  if (auto written = write_whole_file(*marker, "1"); !written) return written;
  if (auto staged = runtime.staged.lock()) (*staged)->reset();
  return {};
}

}  // namespace

core::Json stage_legacy_storage_result_to_json(const StageLegacyStorageResult& result) {
  core::Json out = core::Json::object();
  out["clearSource"] = result.clearSource;
  return out;
}

StageLegacyStorageResult stage_legacy_storage(WebRuntime& runtime, LegacyStoragePayload payload) {
  if (marker_exists(runtime)) return {.clearSource = true};
  if (auto staged = runtime.staged.lock()) **staged = std::move(payload);
  return {.clearSource = false};
}

std::optional<LegacyStoragePayload> take_legacy_storage(WebRuntime& runtime) {
  auto staged = runtime.staged.lock();
  if (!staged) return std::nullopt;
  return **staged;
}

std::expected<void, core::NativeLogError> complete_legacy_storage_migration(telemetry::Telemetry& telemetry,
                                                                            WebRuntime& runtime,
                                                                            std::string_view operation,
                                                                            std::optional<core::LogContext> context) {
  return telemetry::run_native_operation(telemetry, operation, kCompleteTraits, std::move(context),
                                         [&runtime] { return write_marker(runtime); });
}

}  // namespace tarvelix::web_runtime

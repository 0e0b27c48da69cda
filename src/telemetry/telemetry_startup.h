#pragma once
// Telemetry start-up when the page reports it has loaded: the store folder
// and base attributes from the runtime configuration, the opened and
// published store, the buffered and early-log records moved into it, and
// the upload thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/runtime_config.h"
#include "logstore/log_record.h"
#include "platform/registry.h"
#include "telemetry/telemetry.h"

namespace tarvelix::telemetry {

inline constexpr const char* kUnavailableError = "telemetry unavailable";

// What start-up needs of the application (the app makes it from its shell).
struct TelemetryHost {
  // The application's own folder under the local application data folder.
  std::function<std::expected<std::filesystem::path, std::string>()> app_local_data;
  std::string shell_version;
  std::string os_version;
  // For the machine identity behind client_id; none leaves client_id out.
  std::shared_ptr<const platform::Registry> registry;
};

// baseApiUrl without its trailing "/" characters.
std::string api_base(std::string_view base_api_url);
std::string upload_address(const core::RuntimeConfig& config);
// 24 hex digits of SHA-256 of "base|region|clientMode|teamId".
std::string store_folder_key(const core::RuntimeConfig& config);
std::expected<std::filesystem::path, std::string> store_folder(const TelemetryHost& host,
                                                               const core::RuntimeConfig& config);
// Upper-cased clientMode followed by teamId, or by "normal" without one.
std::string identity_salt(const core::RuntimeConfig& config);
logstore::RecordJson base_attributes(Telemetry& telemetry, const TelemetryHost& host,
                                     const core::RuntimeConfig& config);

// Opens and publishes the store, moves the buffered records, imports the
// early log file and starts the upload thread.
std::expected<void, std::string> init_telemetry(Telemetry& telemetry, const TelemetryHost& host,
                                                const core::RuntimeConfig& config);

// The body of "telemetry-init": init_telemetry, then its milestone, or the
// failure and the buffered records into the early log file.
void start_telemetry(Telemetry& telemetry, const TelemetryHost& host, const core::RuntimeConfig& config);

// The first call starts "telemetry-init"; later calls do nothing.
void telemetry_page_ready(Telemetry& telemetry, TelemetryHost host, core::RuntimeConfig config);

// {"base", "directory", "source_instance_id"}; "telemetry unavailable"
// before the store is published.
std::expected<core::Json, std::string> telemetry_context(Telemetry& telemetry);

}  // namespace tarvelix::telemetry

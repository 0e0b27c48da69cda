#include "telemetry/telemetry_startup.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/digest.h"
#include "logstore/record.h"
#include "telemetry/early_log.h"
#include "telemetry/machine_identity.h"
#include "telemetry/records.h"
#include "telemetry/upload_worker.h"

namespace tarvelix::telemetry {
namespace {

using logstore::RecordJson;

void move_startup_records(Telemetry& telemetry, logstore::TelemetryStore& store,
                          std::vector<logstore::LogRecord>& records) {
  const std::size_t chunk_size = telemetry.options().startup_chunk_records;
  for (std::size_t at = 0; at < records.size(); at += chunk_size) {
    const auto end = std::min(records.size(), at + chunk_size);
    std::vector<RecordJson> chunk;
    for (std::size_t i = at; i < end; ++i) {
      const auto& record = records[i];
      RecordJson built = logstore::build_record(store, record.level, record.module, record.name, record.message,
                                                record.context, record.fields);
      built["occurred_at"] = record.occurred_at;
      chunk.push_back(std::move(built));
    }
    if (logstore::submit_records_and_wait(store, chunk)) continue;
    // A refused chunk waits in the early log file for the next start.
    for (const auto& built : chunk) append_early_log_line(telemetry, built, true);
  }
}

// Publishes the store and takes the buffer in one hold of the buffer lock,
// so every record lands in exactly one of the two.
std::expected<StartupBuffer, std::string> publish_store(Telemetry& telemetry,
                                                        std::shared_ptr<logstore::TelemetryStore> store) {
  auto guard = telemetry.startup_buffer().lock();
  if (!guard) return std::unexpected(std::string("poisoned lock: another task failed inside"));
  telemetry.published_store().fill(std::move(store));
  return std::exchange(**guard, StartupBuffer{});
}

}  // namespace

std::string api_base(std::string_view base_api_url) {
  while (base_api_url.ends_with('/')) base_api_url.remove_suffix(1);
  return std::string(base_api_url);
}

std::string upload_address(const core::RuntimeConfig& config) { return api_base(config.baseApiUrl) + kUploadPath; }

std::string store_folder_key(const core::RuntimeConfig& config) {
  const std::string text =
      api_base(config.baseApiUrl) + "|" + config.region + "|" + config.clientMode + "|" + config.teamId.value_or("");
  return core::to_hex_lower(core::sha256(core::as_bytes(text))).substr(0, 24);
}

std::expected<std::filesystem::path, std::string> store_folder(const TelemetryHost& host,
                                                               const core::RuntimeConfig& config) {
  auto root = host.app_local_data();
  if (!root) return std::unexpected(root.error());
  return *root / "telemetry" / store_folder_key(config);
}

std::string identity_salt(const core::RuntimeConfig& config) {
  return core::to_ascii_upper(config.clientMode) + config.teamId.value_or("normal");
}

RecordJson base_attributes(Telemetry& telemetry, const TelemetryHost& host, const core::RuntimeConfig& config) {
  RecordJson base = {{"app_run_id", telemetry.app_run_id()},
                     {"client_mode", config.clientMode},
                     {"region", config.region},
                     {"shell_version", host.shell_version},
                     {"os_version", host.os_version}};
  if (host.registry) {
    if (auto identity = compute_machine_identity(*host.registry, identity_salt(config)))
      base["client_id"] = identity->clientId;
  }
  if (config.teamId) base["team_id"] = *config.teamId;
  return base;
}

std::expected<void, std::string> init_telemetry(Telemetry& telemetry, const TelemetryHost& host,
                                                const core::RuntimeConfig& config) {
  auto folder = store_folder(host, config);
  if (!folder) return std::unexpected(folder.error());
  auto opened = logstore::open_telemetry_store(*folder, kNativeSource, base_attributes(telemetry, host, config),
                                               telemetry.options().store);
  if (!opened) return std::unexpected(opened.error());
  auto taken = publish_store(telemetry, *opened);
  if (!taken) return std::unexpected(taken.error());
  // The published store (an earlier one, should there be one) is used from here on.
  auto store = telemetry.published_store().get();
  move_startup_records(telemetry, *store, taken->records);
  if (taken->dropped > 0) {
    logstore::log_record(*store, logstore::kLevelWarn, "telemetry", "telemetry.records.dropped",
                         "Startup log buffer exceeded its limit", core::LogContext{},
                         RecordJson{{"count", taken->dropped}});
  }
  import_early_log(telemetry, *store);
  telemetry.published_upload_signal().fill(std::make_shared<UploadSignal>());

  UploadWorkerParams params{*folder,
                            upload_address(config),
                            telemetry.published_upload_signal().get(),
                            store,
                            telemetry.options().upload,
                            telemetry.options().clock,
                            telemetry.options().store,
                            telemetry.options().on_upload_cycle};
  auto worker = telemetry.start_thread(
      {"telemetry-upload"}, [params = std::move(params)]() mutable { telemetry_upload_worker(std::move(params)); });
  if (!worker) return std::unexpected(worker.error());
  emit_log_record(telemetry, logstore::kLevelInfo, "startup", "app.startup.started", "Native application started",
                  RecordJson::object());
  return {};
}

void start_telemetry(Telemetry& telemetry, const TelemetryHost& host, const core::RuntimeConfig& config) {
  const auto start = telemetry.steady_now();
  if (auto started = init_telemetry(telemetry, host, config); !started) {
    write_early_log_error(telemetry, "telemetry.initialization.failed", started.error());
    drain_startup_buffer_to_early_log(telemetry);
    return;
  }
  mark_startup_phase(telemetry, "startup.native.telemetry.ready",
                     RecordJson{{"durationMs", elapsed_ms(start, telemetry.steady_now())}});
}

void telemetry_page_ready(Telemetry& telemetry, TelemetryHost host, core::RuntimeConfig config) {
  if (telemetry.page_ready_called().exchange(true)) return;
  mark_startup_phase(telemetry, "startup.native.telemetry.started", RecordJson{{"trigger", "page-ready"}});
  auto thread = telemetry.start_thread(
      {"telemetry-init"},
      [&telemetry, host = std::move(host), config = std::move(config)] { start_telemetry(telemetry, host, config); });
  if (!thread) {
    write_early_log_error(telemetry, "telemetry.initialization.failed", thread.error());
    drain_startup_buffer_to_early_log(telemetry);
  }
}

std::expected<core::Json, std::string> telemetry_context(Telemetry& telemetry) {
  auto store = telemetry.published_store().get();
  if (!store) return std::unexpected(std::string(kUnavailableError));
  core::Json info = core::Json::object();
  info["base"] = store->base_attributes();
  info["directory"] = store->folder().string();
  info["source_instance_id"] = logstore::new_event_id();
  return info;
}

}  // namespace tarvelix::telemetry

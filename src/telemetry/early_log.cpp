#include "telemetry/early_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/digest.h"
#include "core/json.h"
#include "core/utf8.h"
#include "logstore/record.h"
#include "platform/private_folder.h"
#include "platform/regular_file.h"
#include "telemetry/records.h"
#include "telemetry/telemetry.h"

namespace tarvelix::telemetry {
namespace {

using logstore::RecordJson;

RecordJson envelope(Telemetry& telemetry) {
  const std::string id = logstore::new_event_id();
  RecordJson line = RecordJson::object();
  line["schema_version"] = 1;
  line["event_id"] = id + ":1";
  line["source_instance_id"] = id;
  line["source_seq"] = 1;
  line["source"] = kNativeSource;
  line["app_run_id"] = telemetry.app_run_id();
  return line;
}

RecordJson record_line(Telemetry& telemetry, const logstore::LogRecord& record) {
  RecordJson line = envelope(telemetry);
  line["pid"] = ::getpid();
  line["occurred_at"] = record.occurred_at;
  line["module"] = record.module;
  line["event"] = record.name;
  line["level"] = record.level;
  line["message"] = record.message;
  line["details_json"] = logstore::record_json_text(record.fields);
  logstore::merge_log_context_fields(record.context, line);
  return line;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The path's folder must be our own real folder, not one that someone else
// controls or a link to one.
bool in_private_folder(const std::filesystem::path& path, bool create) {
  if (path.empty()) return false;
  const auto folder = path.parent_path();
  return (create ? platform::ensure_private_folder(folder) : platform::check_private_folder(folder)).has_value();
}

// The file itself, never a link, a FIFO or a device, and only our own.
std::optional<platform::RegularFile> open_own_file(const std::filesystem::path& path, int flags) {
  auto file = platform::open_regular_file(path, flags, platform::Links::refuse, 0600);
  if (!file || file->info.st_uid != ::geteuid()) return std::nullopt;
  return std::move(*file);
}

std::optional<std::string> read_own_file(const std::filesystem::path& path, std::uint64_t limit) {
  if (!in_private_folder(path, false)) return std::nullopt;
  auto file = open_own_file(path, O_RDONLY);
  if (!file || static_cast<std::uint64_t>(file->info.st_size) > limit) return std::nullopt;
  auto content = platform::read_to_end(file->handle, limit);
  if (!content) return std::nullopt;
  return std::move(*content);
}

}  // namespace

std::filesystem::path early_log_path_in(const platform::KnownFolders& folders) {
  auto data = folders.local_app_data();
  if (!data) return {};
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string text = error ? std::string() : core::to_valid_utf8(executable.string());
  const std::string digest = core::to_hex_lower(core::sha256(core::as_bytes(text)));
  return *data / kEarlyLogFolder / ("tarvelix-early-" + digest.substr(0, 24) + ".jsonl");
}

std::filesystem::path default_early_log_path() { return early_log_path_in(*platform::make_user_known_folders()); }

void append_early_log_line(const std::filesystem::path& path, const RecordJson& value, bool flush,
                           std::uint64_t limit_bytes) {
  if (!in_private_folder(path, true)) return;
  const auto file = open_own_file(path, O_WRONLY | O_APPEND | O_CREAT);
  if (!file || static_cast<std::uint64_t>(file->info.st_size) > limit_bytes) return;
  const std::string line = logstore::record_json_text(value) + "\n";
  // One write per line, so concurrent appenders never interleave.
  [[maybe_unused]] const auto written = ::write(file->handle.fd(), line.data(), line.size());
  if (flush) ::fdatasync(file->handle.fd());
}

void append_early_log_line(Telemetry& telemetry, const RecordJson& value, bool flush) {
  append_early_log_line(telemetry.early_log_path(), value, flush, telemetry.options().early_log.append_limit_bytes);
}

void write_early_log_error(Telemetry& telemetry, std::string_view event, std::string_view message) {
  RecordJson line = envelope(telemetry);
  line["occurred_at"] = telemetry.now_micros();
  line["module"] = "startup";
  line["level"] = "error";
  line["event"] = event;
  line["message"] = message;
  line["error_message"] = message;
  line["details_json"] = "{}";
  append_early_log_line(telemetry, line, true);
}

void drain_startup_buffer_to_early_log(Telemetry& telemetry) {
  const StartupBuffer taken = take_startup_buffer(telemetry);
  for (const auto& record : taken.records) append_early_log_line(telemetry, record_line(telemetry, record), false);
  if (taken.dropped > 0) {
    write_early_log_error(telemetry, "telemetry.records.dropped",
                          "Startup buffer dropped " + std::to_string(taken.dropped) + " records");
  }
}

void import_early_log(Telemetry& telemetry, logstore::TelemetryStore& store) {
  const auto path = telemetry.early_log_path();
  const auto& limits = telemetry.options().early_log;
  const auto content = read_own_file(path, limits.import_limit_bytes);
  if (!content) return;
  const std::string text = core::to_valid_utf8(*content);
  std::vector<RecordJson> records;
  for (std::string_view line : split_lines(text)) {
    auto parsed = core::read_json_as<RecordJson>(line);
    if (!parsed || !parsed->is_object()) continue;  // broken and blank lines are skipped
    RecordJson record = store.base_attributes();
    for (auto it = parsed->begin(); it != parsed->end(); ++it) record[it.key()] = std::move(it.value());
    records.push_back(std::move(record));
  }
  if (records.empty()) return;
  for (std::size_t at = 0; at < records.size(); at += limits.import_chunk_records) {
    const auto end = std::min(records.size(), at + limits.import_chunk_records);
    std::vector<RecordJson> chunk(records.begin() + at, records.begin() + end);
    // A refused chunk leaves the file for the next start; the store ignores
    // the ids it already holds when they come again.
    if (!logstore::submit_records_and_wait(store, std::move(chunk))) return;
  }
  std::error_code error;
  std::filesystem::remove(path, error);
}

}  // namespace tarvelix::telemetry

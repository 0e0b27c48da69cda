#include "telemetry/early_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/digest.h"
#include "core/json.h"
#include "logstore/record.h"
#include "telemetry/records.h"
#include "telemetry/telemetry.h"
#include "core/utf8.h"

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

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t limit) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || content.size() > limit) return std::nullopt;
  return content;
}

}  // namespace

std::filesystem::path default_early_log_path() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string text = error ? std::string() : core::to_valid_utf8(executable.string());
  const std::string digest = core::to_hex_lower(core::sha256(core::as_bytes(text)));
  auto temp = std::filesystem::temp_directory_path(error);
  if (error) temp = "/tmp";
  return temp / ("tarvelix-early-" + digest.substr(0, 24) + ".jsonl");
}

void append_early_log_line(const std::filesystem::path& path, const RecordJson& value, bool flush,
                           std::uint64_t limit_bytes) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (!error && size > limit_bytes) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = logstore::record_json_text(value) + "\n";
  // One write per line, so concurrent appenders never interleave.
  [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
  if (flush) ::fdatasync(fd);
  ::close(fd);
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

void write_early_log_error(std::string_view event, std::string_view message) {
  write_early_log_error(process_telemetry(), event, message);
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
  const auto content = read_whole_file(path, limits.import_limit_bytes);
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

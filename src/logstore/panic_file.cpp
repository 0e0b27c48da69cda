#include "logstore/panic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <system_error>

#include "core/json.h"
#include "core/utf8.h"
#include "logstore/record.h"
#include "logstore/retention.h"
#include "logstore/telemetry_store.h"
#include "platform/regular_file.h"

namespace tarvelix::logstore {
namespace {

// A panic file is a regular file of one name, made by the store. Anything
// else under a panic file's name is left alone: a link or a second name of
// the database (closing a descriptor of it here would drop SQLite's locks
// on it), or a FIFO that would hold up the store's open.
std::optional<platform::RegularFile> open_panic_file(const std::filesystem::path& path, int flags) {
  auto file = platform::open_regular_file(path, flags, platform::Links::refuse, 0600);
  if (!file) return std::nullopt;
  return std::move(*file);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto file = open_panic_file(path, O_RDONLY);
  if (!file) return std::nullopt;
  auto text = platform::read_to_end(file->handle);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The JSON objects among the file's lines, in line order.
std::vector<TelemetryRecord> record_lines(std::string_view text) {
  std::vector<TelemetryRecord> records;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto parsed = core::read_json_as<RecordJson>(line);
    if (parsed && parsed->is_object()) records.push_back(*std::move(parsed));
  }
  return records;
}

}  // namespace

void write_panic_record(TelemetryStore& store, std::string_view description) {
  const StoreLimits& limits = store.options().limits;
  const std::filesystem::path path = store.folder() / (store.source_instance_id() + ".panic");
  if (measure_store_files(store.folder()).value_or(0) > limits.panic_folder_limit_bytes) return;
  const auto file = open_panic_file(path, O_WRONLY | O_APPEND | O_CREAT);
  if (!file || static_cast<std::uintmax_t>(file->info.st_size) > limits.panic_file_limit_bytes) return;
  TelemetryRecord record = build_record(store, kLevelError, "panic", "process.panic", "Unhandled native panic",
                                        core::LogContext{}, RecordJson::object());
  record["error_stack"] = description;
  if (auto prepared = prepare_record(std::move(record))) {
    const std::string line = prepared->body + "\n";
    (void)!::write(file->handle.fd(), line.data(), line.size());  // one append: concurrent lines never interleave
    (void)::fsync(file->handle.fd());
  }
}

void import_panic_files(TelemetryStore& store) {
  std::error_code error;
  std::filesystem::directory_iterator entries(store.folder(), error);
  if (error) return;
  for (auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
    if (error) return;
    const std::filesystem::path& path = entries->path();
    if (path.extension() != ".panic") continue;
    auto text = read_file(path);
    if (!text || !core::is_valid_utf8(*text)) continue;
    std::vector<TelemetryRecord> records = record_lines(*text);
    if (records.empty()) continue;
    if (submit_records_and_wait(store, std::move(records))) std::filesystem::remove(path, error);
  }
}

}  // namespace tarvelix::logstore

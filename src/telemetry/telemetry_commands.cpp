/*
 * Carries out the page's commands: appending a batch of records, running shutdown and answering
 * the machine identity. An append is checked for count and size, stamped with the store's
 * attributes, submitted and waited for through the task runtime, and only then may an upload be
 * requested.
 */
#include "telemetry/telemetry_commands.h"

#include "core/task_runtime.h"
#include "logstore/telemetry_store.h"
#include "telemetry/machine_identity.h"
#include "telemetry/records.h"
#include "telemetry/shutdown.h"
#include "telemetry/telemetry_startup.h"

namespace tarvelix::telemetry {
namespace {

using logstore::RecordJson;

bool is_error_record(const core::Json& event) {
  const auto it = event.find("level");
  // A missing or non-text level counts as no error.
  return it != event.end() && it->is_string() && it->get_ref<const std::string&>() == logstore::kLevelError;
}

}  // namespace

std::expected<core::Json, std::string> telemetry_append(Telemetry& telemetry, core::TaskRuntime& runtime,
                                                        std::vector<core::Json> events) {
  auto store = telemetry.published_store().get();
  if (!store) return std::unexpected(std::string(kUnavailableError));
  if (events.size() > kMaxAppendRecords) return std::unexpected(std::string("invalid log batch"));
  // The byte limit applies from two records up; a single record is not measured.
  if (events.size() >= 2) {
    // Three records of 10 bytes each count as 2 + 2 + 30 = 34, the length of the JSON array that
    // holds them.
    std::size_t bytes = 2 + (events.size() - 1);  // brackets and commas
    for (const auto& event : events) bytes += core::to_json_text(event).size();
    if (bytes > kMaxAppendBytes) return std::unexpected(std::string("invalid log batch"));
  }
  // Must run before the loop below, which moves the events away.
  const bool asks_for_upload = std::any_of(events.begin(), events.end(), is_error_record);
  std::vector<RecordJson> records;
  records.reserve(events.size());
  for (auto& event : events) {
    RecordJson record(std::move(event));
    // Base attributes overwrite members of the same name sent by the page, and source is set last
    // so that "web" wins over both.
    for (auto it = store->base_attributes().begin(); it != store->base_attributes().end(); ++it)
      record[it.key()] = it.value();
    record["source"] = "web";
    records.push_back(std::move(record));
  }
  // The work owns the records and its own share of the store.
  auto finished = runtime.block_in_place([store, records = std::move(records)]() mutable {
    return logstore::submit_records_and_wait(*store, std::move(records));
  });
  // The outer result tells whether the work ran, the inner one whether the store accepted the
  // records.
  if (!finished) return std::unexpected(finished.error().message);
  if (!*finished) return std::unexpected(finished->error());
  if (asks_for_upload) request_upload_now(telemetry);
  return nullptr;
}

core::Json telemetry_shutdown(Telemetry& telemetry, core::TaskRuntime& runtime) {
  // The outcome is ignored, so the page receives null even if the work could not run.
  [[maybe_unused]] auto finished = runtime.block_in_place([&telemetry] { shutdown_app(telemetry); });
  return nullptr;
}

std::expected<core::Json, std::string> get_identity_id(const platform::Registry& registry, const std::string& diyId) {
  auto identity = compute_machine_identity(registry, diyId);
  if (!identity) return std::unexpected("machine identity unavailable: " + identity.error());
  return machine_identity_to_json(*identity);
}

}  // namespace tarvelix::telemetry

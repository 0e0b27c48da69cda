#include "telemetry/upload_worker.h"

#include <algorithm>

#include "core/json.h"
#include "logstore/record.h"
#include "logstore/retention.h"
#include "logstore/store_connection.h"
#include "telemetry/http_client.h"
#include "telemetry/upload_policy.h"

namespace tarvelix::telemetry {
namespace {

using logstore::RecordJson;
using std::chrono::milliseconds;

struct CycleOutcome {
  CycleResult result = CycleResult::success;
  std::string error;
  milliseconds retry_delay{0};
  std::size_t records_sent = 0;
};

CycleOutcome failure(std::string text, std::size_t sent = 0) {
  return {CycleResult::failure, std::move(text), milliseconds(0), sent};
}

void warn_about_rejections(logstore::TelemetryStore& store, const logstore::UploadBatch& batch,
                           const RecordJson& acknowledgment) {
  const auto it = acknowledgment.find("rejected_events");
  if (it == acknowledgment.end() || !it->is_array() || it->empty() || !batch_has_non_rejection_events(batch)) return;
  const RecordJson& rejected = *it;
  const RecordJson& first = rejected.front();
  RecordJson reason = first.is_object() && first.contains("code") ? first["code"] : RecordJson(nullptr);
  logstore::log_record(store, logstore::kLevelWarn, "telemetry", "telemetry.upload.rejected",
                       "Invalid records were retained locally as rejected", core::LogContext{},
                       RecordJson{{"count", rejected.size()}, {"reason", std::move(reason)}});
}

// {"events":[...]} without copying the records into a new value.
std::string upload_batch_text(const logstore::UploadBatch& batch) {
  std::string text = "{\"events\":[";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) text += ',';
    text += logstore::record_json_text(batch[i]);
  }
  text += "]}";
  return text;
}

class UploadWorker {
 public:
  UploadWorker(UploadWorkerParams params, HttpClient client)
      : params_(std::move(params)), client_(std::move(client)), last_retention_(params_.clock->steady_now()) {}

  void run() {
    while (wait_for_next_cycle()) {
      CycleOutcome outcome = run_cycle();
      apply(outcome);
      auto guard = params_.signal->state.lock_ignoring_poison();
      ++guard->completed_cycles;
      params_.signal->changed.notify_all();
    }
  }

 private:
  // False when the owner is stopping.
  bool wait_for_next_cycle() {
    auto guard = params_.signal->state.lock_ignoring_poison();
    const auto wait = delay_ * params_.timings.wait_scale;
    const bool failed = failed_;
    params_.clock->wait_for(params_.signal->changed, guard.lock(), wait,
                            [&] { return guard->stopping || (!failed && guard->upload_requested); });
    guard->upload_requested = false;
    return !guard->stopping;
  }

  CycleOutcome run_cycle() {
    // Removed store files are noticed here, once a cycle.
    logstore::check_store_file(*params_.store);
    auto connection = logstore::open_store_connection(params_.folder, params_.store_options);
    if (!connection) return failure(connection.error().message);
    if (params_.clock->steady_now() - last_retention_ > params_.timings.retention_interval) {
      auto report = logstore::enforce_retention(*connection);
      if (!report) return failure(report.error().message);
      logstore::report_retention(*params_.store, *report);
      last_retention_ = params_.clock->steady_now();
    }
    auto batch = logstore::select_upload_batch(*connection);
    if (!batch) return failure(batch.error());
    if (batch->empty()) return {};
    return post_batch(*connection, *batch);
  }

  CycleOutcome post_batch(logstore::StoreConnection& connection, const logstore::UploadBatch& batch) {
    const std::size_t sent = batch.size();
    auto response = client_.post_json(params_.url, upload_batch_text(batch), params_.timings.max_acknowledgment_bytes);
    if (!response) return failure(response.error(), sent);
    if (response->status == 429)
      return {CycleResult::rate_limited, "rate_limited", retry_after_delay(response->retry_after), sent};
    if (response->status < 200 || response->status > 299)
      return failure(unconfirmed_status_text(response->status), sent);
    if (response->body_over_cap) return failure("invalid_acknowledgment", sent);
    auto acknowledgment = core::read_json_as<RecordJson>(response->body);
    if (!acknowledgment) return failure(acknowledgment.error().message, sent);
    if (auto applied = logstore::apply_upload_acknowledgment(connection, batch, *acknowledgment); !applied)
      return failure(applied.error(), sent);
    warn_about_rejections(*params_.store, batch, *acknowledgment);
    return {CycleResult::success, "", milliseconds(0), sent};
  }

  void apply(const CycleOutcome& outcome) {
    switch (outcome.result) {
      case CycleResult::success:
        failed_ = false;
        delay_ = kHealthyUploadDelay;
        failures_ = 0;
        break;
      case CycleResult::rate_limited:
        failed_ = true;
        delay_ = outcome.retry_delay;
        break;
      case CycleResult::failure:
        failed_ = true;
        failures_ = std::min(failures_ + 1, kMaxCountedFailures);
        delay_ = failure_backoff_delay(failures_, params_.clock->wall_micros());
        break;
    }
    if (params_.on_cycle) params_.on_cycle({outcome.result, outcome.error, outcome.records_sent, delay_, failures_});
  }

  UploadWorkerParams params_;
  HttpClient client_;
  milliseconds delay_ = kHealthyUploadDelay;
  bool failed_ = false;
  unsigned failures_ = 0;
  platform::SteadyTime last_retention_;
};

}  // namespace

bool batch_has_non_rejection_events(const logstore::UploadBatch& batch) {
  return std::any_of(batch.begin(), batch.end(), [](const RecordJson& record) {
    const auto it = record.find("event");
    return it == record.end() || !it->is_string() || it->get<std::string>() != "telemetry.upload.rejected";
  });
}

void telemetry_upload_worker(UploadWorkerParams params) {
  auto client = HttpClient::create(params.timings.connect_timeout, params.timings.request_timeout,
                                   params.signal->stop.get_token());
  if (!client) return;
  UploadWorker(std::move(params), std::move(*client)).run();
}

}  // namespace tarvelix::telemetry

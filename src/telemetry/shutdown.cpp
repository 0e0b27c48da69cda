/*
 * Runs the final telemetry steps once: buffered records go to the early log if no store was
 * published, otherwise closing records are stored and flushed. If an upload signal exists, it then
 * requests an upload and waits for a cycle to complete, within one overall deadline.
 */
#include "telemetry/shutdown.h"

#include "logstore/telemetry_store.h"
#include "telemetry/early_log.h"
#include "telemetry/query_observations.h"
#include "telemetry/telemetry.h"

namespace tarvelix::telemetry {
namespace {

void await_last_upload(platform::Clock& clock, UploadSignal& signal, platform::SteadyTime deadline) {
  auto guard = signal.state.lock();
  if (!guard) return;  // poisoned: no request, no wait
  // Read under the same lock that sets the request, so a cycle finishing afterwards is sure to
  // change the count.
  const std::uint64_t seen = (*guard)->completed_cycles;
  (*guard)->upload_requested = true;
  signal.changed.notify_all();
  clock.wait_until(signal.changed, guard->lock(), deadline, [&] {
    return signal.state.is_poisoned() || (*guard)->completed_cycles != seen || (*guard)->stopping;
  });
}

}  // namespace

void shutdown_app(Telemetry& telemetry) {
  if (telemetry.shutdown_started().exchange(true)) return;
  const auto& timings = telemetry.options().shutdown;
  if (!telemetry.published_store().is_filled()) drain_startup_buffer_to_early_log(telemetry);
  platform::Clock& clock = *telemetry.options().clock;
  // Fixed before the flush, so time spent there shortens the upload wait: an 800 ms flush leaves
  // about 1,200 of 2,000 ms.
  const auto deadline = clock.deadline_after(timings.upload_deadline);
  if (auto store = telemetry.published_store().get()) {
    drain_query_observations(telemetry);
    logstore::log_record(*store, logstore::kLevelInfo, "startup", "app.shutdown.finished",
                         "Application shutdown completed", core::LogContext{},
                         logstore::RecordJson{{"outcome", "success"}});
    [[maybe_unused]] auto flushed = logstore::flush_writer(*store, timings.flush_limit);
  }
  if (auto signal = telemetry.published_upload_signal().get()) await_last_upload(clock, *signal, deadline);
}

}  // namespace tarvelix::telemetry

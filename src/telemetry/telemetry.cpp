/*
 * Holds the state shared by one telemetry instance, owns its threads and selects the instance that
 * serves the whole process. Threads are registered and the stopped flag is set under one mutex,
 * which lets stop() end with nothing left running.
 */
#include "telemetry/telemetry.h"

#include "logstore/record.h"
#include "telemetry/early_log.h"

namespace tarvelix::telemetry {

Telemetry::Telemetry(TelemetryOptions options) : options_(std::move(options)) {}

Telemetry::~Telemetry() { stop(); }

void Telemetry::stop() {
  // Joined outside the lock: "telemetry-init" may still be starting the
  // upload thread, which is then stopped and joined on the next round.
  for (;;) {
    // Repeated each round, because the signal may have been published since the last one.
    if (auto signal = signal_.get()) signal->request_stop();
    std::vector<std::jthread> running;
    {
      std::lock_guard g(threads_mutex_);
      running.swap(threads_);
      // Tested and marked stopped under one lock, so no thread can register in between. Otherwise
      // the swapped-out threads are joined when `running` is destroyed, so stop() must not be
      // called from one of them.
      if (running.empty()) {
        stopped_ = true;
        return;
      }
    }
  }
}

std::int64_t Telemetry::now_micros() const { return static_cast<std::int64_t>(logstore::now_micros(*options_.clock)); }

const std::string& Telemetry::app_run_id() {
  std::call_once(run_id_once_, [&] { app_run_id_ = logstore::new_event_id(); });
  return app_run_id_;
}

std::chrono::steady_clock::time_point Telemetry::process_start_instant() {
  std::call_once(start_once_, [&] { start_instant_ = options_.clock->steady_now(); });
  return start_instant_;
}

std::filesystem::path Telemetry::early_log_path() const {
  return options_.early_log_path.empty() ? default_early_log_path() : options_.early_log_path;
}

std::expected<void, std::string> Telemetry::start_thread(core::ThreadOptions options, std::function<void()> body) {
  // Held across the spawn, so stop() either finds the new thread in the list or has already
  // refused it.
  std::lock_guard g(threads_mutex_);
  if (stopped_) return std::unexpected("telemetry is stopped: " + options.name + " does not start");
  auto thread = core::spawn_thread(std::move(options), std::move(body));
  if (!thread) return std::unexpected(thread.error());
  threads_.push_back(std::move(*thread));
  return {};
}

namespace {
std::atomic<Telemetry*> scoped_instance = nullptr;
}  // namespace

Telemetry& process_telemetry() {
  if (Telemetry* scoped = scoped_instance.load()) return *scoped;
  static Telemetry* const instance = new Telemetry();
  return *instance;
}

ScopedProcessTelemetry::ScopedProcessTelemetry(Telemetry& telemetry)
    : previous_(scoped_instance.exchange(&telemetry)) {}

// Restores what was set before, so nested guards must end in reverse order.
ScopedProcessTelemetry::~ScopedProcessTelemetry() { scoped_instance.store(previous_); }

}  // namespace tarvelix::telemetry

#include <algorithm>
#include <chrono>

#include "native_system/service_operations.h"
#include "native_system/service_records.h"
#include "native_system/service_status.h"

namespace tarvelix::native_system {
namespace {

using namespace std::chrono_literals;

constexpr auto time_limit = 600s;

// A service that names its own wait hint is given that long between
// checkpoints, within bounds.
std::chrono::milliseconds stall_limit(std::uint32_t wait_hint) {
  return std::clamp<std::chrono::milliseconds>(std::chrono::milliseconds(wait_hint), 120s, 300s);
}

// A tenth of the hint, fraction kept, within bounds.
std::chrono::microseconds poll_sleep(std::uint32_t wait_hint) {
  return std::clamp<std::chrono::microseconds>(std::chrono::microseconds(std::uint64_t{wait_hint} * 100), 200ms, 2s);
}

std::int64_t whole_ms(platform::SteadyTime::duration span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

NativeCommandOutput not_started(std::string_view name, std::string_view why) {
  return NativeCommandOutput::failure(platform::windows_errors::wait_no_children,
                                      "service " + std::string(name) + " " + std::string(why));
}

}  // namespace

NativeCommandOutput start_service(platform::ServiceManager& manager, platform::Clock& clock,
                                  telemetry::Telemetry& telemetry, std::string_view name,
                                  platform::SteadyTime called_at) {
  namespace states = platform::service_states;
  auto service =
      open_native_service(manager, name, platform::service_access::start | platform::service_access::query_status);
  if (!service) return std::move(service.error());
  if (const auto started = (*service)->start();
      !started && started.error() != platform::windows_errors::service_already_running) {
    return service_call_failure("failed to start service " + std::string(name), started.error());
  }
  // Read after the start call, so the ready record counts the wait only;
  // the limits count from the call, so a start that queued behind others
  // has had that time already.
  const auto start = clock.steady_now();
  auto progress = called_at;
  std::uint32_t highest_checkpoint = 0;
  for (;;) {
    const auto status = query_service_status(manager, name);
    if (!status) return status.error();
    const auto now = clock.steady_now();
    if (status->current_state == states::running) {
      write_start_ready_record(telemetry, name, whole_ms(now - start));
      return NativeCommandOutput::success(service_status_text(name, *status));
    }
    if (status->current_state != states::start_pending) {
      return not_started(
          name, "entered " + std::string(service_state_name(status->current_state)) + " before reaching RUNNING");
    }
    if (status->checkpoint > highest_checkpoint) {
      highest_checkpoint = status->checkpoint;
      progress = now;
    }
    // Checked first: a wait both stalled and out of time reports the stall.
    if (now - progress >= stall_limit(status->wait_hint)) {
      return not_started(name, "made no start progress for " + std::to_string(whole_ms(now - progress)) +
                                   "ms (checkpoint=" + std::to_string(status->checkpoint) + ")");
    }
    if (now - called_at >= time_limit) return not_started(name, "did not reach RUNNING within 600 seconds");
    clock.sleep_for(poll_sleep(status->wait_hint));
  }
}

}  // namespace tarvelix::native_system

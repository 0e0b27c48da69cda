#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>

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

// The wait of one start between its status reads: each read decides the
// answer, or how long to sleep before the next.
class StartWait {
 public:
  using Next = std::variant<NativeCommandOutput, std::chrono::microseconds>;

  // Read after the start call, so the ready record counts the wait only;
  // the limits count from the call, so a start that queued behind others
  // has had that time already.
  StartWait(std::string_view name, platform::SteadyTime called_at, platform::SteadyTime start)
      : name_(name), called_at_(called_at), start_(start), progress_(called_at) {}

  Next read(platform::ServiceManager& manager, const platform::Clock& clock, telemetry::Telemetry& telemetry) {
    namespace states = platform::service_states;
    const auto status = query_service_status(manager, name_);
    if (!status) return status.error();
    const auto now = clock.steady_now();
    if (status->current_state == states::running) {
      write_start_ready_record(telemetry, name_, whole_ms(now - start_));
      return NativeCommandOutput::success(service_status_text(name_, *status));
    }
    if (status->current_state != states::start_pending) {
      return not_started(
          name_, "entered " + std::string(service_state_name(status->current_state)) + " before reaching RUNNING");
    }
    if (status->checkpoint > highest_checkpoint_) {
      highest_checkpoint_ = status->checkpoint;
      progress_ = now;
    }
    // Checked first: a wait both stalled and out of time reports the stall.
    if (now - progress_ >= stall_limit(status->wait_hint)) {
      return not_started(name_, "made no start progress for " + std::to_string(whole_ms(now - progress_)) +
                                    "ms (checkpoint=" + std::to_string(status->checkpoint) + ")");
    }
    if (now - called_at_ >= time_limit) return not_started(name_, "did not reach RUNNING within 600 seconds");
    return poll_sleep(status->wait_hint);
  }

 private:
  std::string name_;
  platform::SteadyTime called_at_;
  platform::SteadyTime start_;
  platform::SteadyTime progress_;
  std::uint32_t highest_checkpoint_ = 0;
};

// The service opened and asked to start, its handle kept for the wait; an
// already running service counts as started.
OrFailure<std::unique_ptr<platform::Service>> open_and_start(platform::ServiceManager& manager, std::string_view name) {
  auto service =
      open_native_service(manager, name, platform::service_access::start | platform::service_access::query_status);
  if (!service) return service;
  if (const auto started = (*service)->start();
      !started && started.error() != platform::windows_errors::service_already_running) {
    return std::unexpected(service_call_failure("failed to start service " + std::string(name), started.error()));
  }
  return service;
}

// A start between its reads: held by its next read alone, whether that
// waits on the clock or on the lane.
struct LaterStart : std::enable_shared_from_this<LaterStart> {
  LaterStart(std::shared_ptr<platform::ServiceManager> manager, std::shared_ptr<platform::Clock> clock,
             telemetry::Telemetry& telemetry, std::unique_ptr<platform::Service> service, StartWait wait,
             ReadLater read_later, StartAnswer answer)
      : manager(std::move(manager)),
        clock(std::move(clock)),
        telemetry(telemetry),
        service(std::move(service)),
        wait(std::move(wait)),
        read_later(std::move(read_later)),
        answer(std::move(answer)) {}

  // Nothing here after call_at: the next read may already run.
  void read() {
    auto next = wait.read(*manager, *clock, telemetry);
    if (auto* done = std::get_if<NativeCommandOutput>(&next)) {
      service.reset();
      return answer(std::move(*done));
    }
    clock->call_at(clock->deadline_after(std::get<std::chrono::microseconds>(next)),
                   [self = shared_from_this()] { self->read_later([self] { self->read(); }); });
  }

  std::shared_ptr<platform::ServiceManager> manager;
  std::shared_ptr<platform::Clock> clock;
  telemetry::Telemetry& telemetry;
  std::unique_ptr<platform::Service> service;
  StartWait wait;
  ReadLater read_later;
  StartAnswer answer;
};

}  // namespace

void start_service_later(std::shared_ptr<platform::ServiceManager> manager, std::shared_ptr<platform::Clock> clock,
                         telemetry::Telemetry& telemetry, std::string name, platform::SteadyTime called_at,
                         ReadLater read_later, StartAnswer answer) {
  auto service = open_and_start(*manager, name);
  if (!service) return answer(std::move(service.error()));
  StartWait wait(name, called_at, clock->steady_now());
  auto start = std::make_shared<LaterStart>(std::move(manager), std::move(clock), telemetry, std::move(*service),
                                            std::move(wait), std::move(read_later), std::move(answer));
  start->read();
}

}  // namespace tarvelix::native_system

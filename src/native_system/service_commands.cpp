#include "native_system/service_commands.h"

#include <chrono>
#include <utility>

#include "core/log_context.h"
#include "core/panic.h"
#include "native_system/service_operations.h"
#include "native_system/service_records.h"
#include "native_system/timed_answer.h"
#include "platform/platform.h"
#include "telemetry/operation_records.h"

namespace tarvelix::native_system {
namespace {

// The operation, then its timing record whatever its outcome.
template <class Operation>
NativeCommandOutput timed(std::string_view verb, const std::string& name, platform::Clock& clock,
                          telemetry::Telemetry& telemetry, Operation operation) {
  return timed_answer(clock, operation, [&](const NativeCommandOutput& answer, std::int64_t elapsed_ms) {
    write_service_timing_record(telemetry, verb, name, answer.code, elapsed_ms);
  });
}

}  // namespace

NativeCommandOutput observed_service_query(platform::ServiceManager& manager, telemetry::Telemetry& telemetry,
                                           const std::string& name) {
  auto answer = query_service(manager, name);
  observe_service_answer(telemetry, "query.name.code.elapsed.ms", name, answer);
  return answer;
}

std::map<std::string, NativeCommandOutput> observed_service_queries(platform::ServiceManager& manager,
                                                                    telemetry::Telemetry& telemetry,
                                                                    const std::vector<std::string>& names) {
  auto answers = query_services(manager, names);
  for (const auto& [name, answer] : answers) {
    observe_service_answer(telemetry, "query.many.count.elapsed.ms", name, answer);
  }
  return answers;
}

NativeCommandOutput timed_service_config(platform::ServiceManager& manager, platform::Clock& clock,
                                         telemetry::Telemetry& telemetry, const std::string& name) {
  return timed("config", name, clock, telemetry, [&] { return query_service_config(manager, name); });
}

void timed_service_start(telemetry::Telemetry& telemetry, core::TaskRuntime& runtime, const std::string& name,
                         const std::shared_ptr<platform::Platform>& platform, std::string_view command,
                         platform::SteadyTime called_at,
                         std::function<void(std::expected<NativeCommandOutput, std::string>)> answer) {
  const auto& clock = platform->clock;
  const auto begun = clock->steady_now();
  auto read_later = [&runtime, lane = runtime.current_lane().value_or(core::Lane::general),
                     context = core::current_log_context(), command = std::string(command),
                     answer](std::function<void()> read) {
    runtime.spawn_blocking(lane, [context, command, answer, read = std::move(read)] {
      core::scope_log_context(context, [&] {
        if (auto failure = core::catch_panic(read)) {
          answer(std::unexpected(telemetry::worker_failure_text(command, core::JobFailure{std::move(*failure)})));
        }
      });
    });
  };
  start_service_later(platform->service_manager, clock, telemetry, name, called_at, std::move(read_later),
                      [&telemetry, clock, name, begun, answer](NativeCommandOutput output) {
                        const auto elapsed =
                            std::chrono::duration_cast<std::chrono::milliseconds>(clock->steady_now() - begun);
                        write_service_timing_record(telemetry, "start", name, output.code, elapsed.count());
                        answer(std::move(output));
                      });
}

NativeCommandOutput timed_service_stop(platform::ServiceManager& manager, platform::Clock& clock,
                                       telemetry::Telemetry& telemetry, const std::string& name) {
  return timed("stop", name, clock, telemetry, [&] { return stop_service(manager, name); });
}

NativeCommandOutput timed_service_create(platform::ServiceManager& manager, platform::Clock& clock,
                                         telemetry::Telemetry& telemetry, const std::string& name,
                                         const std::string& bin_path, const std::string& display_name) {
  return timed("create", name, clock, telemetry, [&] { return create_service(manager, name, bin_path, display_name); });
}

NativeCommandOutput timed_service_delete(platform::ServiceManager& manager, platform::Clock& clock,
                                         telemetry::Telemetry& telemetry, const std::string& name) {
  return timed("delete", name, clock, telemetry, [&] { return delete_service(manager, name); });
}

}  // namespace tarvelix::native_system

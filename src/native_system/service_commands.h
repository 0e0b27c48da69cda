#pragma once
// The service commands' work with the records it writes besides the
// operation's own: each query's observation, and after every other
// operation its timing record, whatever the outcome.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/task_runtime.h"
#include "native_system/command_output.h"
#include "platform/clock.h"
#include "platform/service_manager.h"
#include "telemetry/telemetry.h"

namespace tarvelix::platform {
struct Platform;
}  // namespace tarvelix::platform

namespace tarvelix::native_system {

NativeCommandOutput observed_service_query(platform::ServiceManager& manager, telemetry::Telemetry& telemetry,
                                           const std::string& name);
std::map<std::string, NativeCommandOutput> observed_service_queries(platform::ServiceManager& manager,
                                                                    telemetry::Telemetry& telemetry,
                                                                    const std::vector<std::string>& names);
NativeCommandOutput timed_service_config(platform::ServiceManager& manager, platform::Clock& clock,
                                         telemetry::Telemetry& telemetry, const std::string& name);
// The start answered later (start_service_later): each read after a sleep
// runs on the lane of the call, with the call's log context, and a panic
// there answers as the failure of the command's worker.
void timed_service_start(telemetry::Telemetry& telemetry, core::TaskRuntime& runtime, const std::string& name,
                         const std::shared_ptr<platform::Platform>& platform, std::string_view command,
                         platform::SteadyTime called_at,
                         std::function<void(std::expected<NativeCommandOutput, std::string>)> answer);
NativeCommandOutput timed_service_stop(platform::ServiceManager& manager, platform::Clock& clock,
                                       telemetry::Telemetry& telemetry, const std::string& name);
NativeCommandOutput timed_service_create(platform::ServiceManager& manager, platform::Clock& clock,
                                         telemetry::Telemetry& telemetry, const std::string& name,
                                         const std::string& bin_path, const std::string& display_name);
NativeCommandOutput timed_service_delete(platform::ServiceManager& manager, platform::Clock& clock,
                                         telemetry::Telemetry& telemetry, const std::string& name);

}  // namespace tarvelix::native_system

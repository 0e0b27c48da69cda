#pragma once
// The service commands' work with the records it writes besides the
// operation's own: each query's observation, and after every other
// operation its timing record, whatever the outcome.

#include <map>
#include <string>
#include <vector>

#include "native_system/command_output.h"
#include "platform/clock.h"
#include "platform/service_manager.h"
#include "telemetry/telemetry.h"

namespace tarvelix::native_system {

NativeCommandOutput observed_service_query(platform::ServiceManager& manager, telemetry::Telemetry& telemetry,
                                           const std::string& name);
std::map<std::string, NativeCommandOutput> observed_service_queries(platform::ServiceManager& manager,
                                                                    telemetry::Telemetry& telemetry,
                                                                    const std::vector<std::string>& names);
NativeCommandOutput timed_service_config(platform::ServiceManager& manager, platform::Clock& clock,
                                         telemetry::Telemetry& telemetry, const std::string& name);
NativeCommandOutput timed_service_start(platform::ServiceManager& manager, platform::Clock& clock,
                                        telemetry::Telemetry& telemetry, const std::string& name,
                                        platform::SteadyTime called_at);
NativeCommandOutput timed_service_stop(platform::ServiceManager& manager, platform::Clock& clock,
                                       telemetry::Telemetry& telemetry, const std::string& name);
NativeCommandOutput timed_service_create(platform::ServiceManager& manager, platform::Clock& clock,
                                         telemetry::Telemetry& telemetry, const std::string& name,
                                         const std::string& bin_path, const std::string& display_name);
NativeCommandOutput timed_service_delete(platform::ServiceManager& manager, platform::Clock& clock,
                                         telemetry::Telemetry& telemetry, const std::string& name);

}  // namespace tarvelix::native_system

#pragma once
// The service commands as the page calls them: each runs its operation on a
// blocking-pool worker with the caller's log context current, and writes
// the worker's records around it (query observations, timing records).

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "native_system/command_output.h"
#include "platform/platform.h"
#include "telemetry/telemetry.h"

namespace tarvelix::native_system {

using ServiceAnswer = std::expected<NativeCommandOutput, std::string>;

ServiceAnswer native_service_query(std::string name, std::shared_ptr<platform::Platform> platform,
                                   telemetry::Telemetry& telemetry);
std::expected<std::map<std::string, NativeCommandOutput>, std::string> native_service_query_many(
    std::vector<std::string> names, std::shared_ptr<platform::Platform> platform, telemetry::Telemetry& telemetry);
ServiceAnswer native_service_config(std::string name, std::shared_ptr<platform::Platform> platform,
                                    telemetry::Telemetry& telemetry);
ServiceAnswer native_service_start(std::string name, std::shared_ptr<platform::Platform> platform,
                                   telemetry::Telemetry& telemetry);
ServiceAnswer native_service_stop(std::string name, std::shared_ptr<platform::Platform> platform,
                                  telemetry::Telemetry& telemetry);
ServiceAnswer native_service_create(std::string name, std::string bin_path, std::string display_name,
                                    std::shared_ptr<platform::Platform> platform, telemetry::Telemetry& telemetry);
ServiceAnswer native_service_delete(std::string name, std::shared_ptr<platform::Platform> platform,
                                    telemetry::Telemetry& telemetry);

}  // namespace tarvelix::native_system

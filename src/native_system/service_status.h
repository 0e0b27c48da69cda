#pragma once
// What every service command shares: opening the service manager and a
// service, one status read with fresh handles, the state names and the two
// report texts in the manner of the Windows service console tool.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "native_system/command_output.h"
#include "platform/service_manager.h"

namespace tarvelix::native_system {

template <class T>
using OrFailure = std::expected<T, NativeCommandOutput>;

// Failure: "failed to open service manager: " + the Windows error text.
OrFailure<std::unique_ptr<platform::ServiceManagerConnection>> open_service_manager(platform::ServiceManager& manager,
                                                                                    platform::ServiceAccessMask access);

// Failure: the manager's, or "failed to open service " + name + ": " + the
// Windows error text. The name goes to the manager as given.
OrFailure<std::unique_ptr<platform::Service>> open_native_service(platform::ServiceManager& manager,
                                                                  std::string_view name,
                                                                  platform::ServiceAccessMask access);

// Opens the service for this read alone. Failure: the open's, or
// "failed to query service " + name + ": " + the Windows error text.
OrFailure<platform::ServiceStatus> query_service_status(platform::ServiceManager& manager, std::string_view name);

// "STOPPED" ... "PAUSED", "UNKNOWN" for a value outside 1 to 7.
std::string_view service_state_name(std::uint32_t state);

// The answer of a successful status read, start or stop: the name as the
// caller gave it, the state with its name and the process id.
std::string service_status_text(std::string_view name, const platform::ServiceStatus& status);

// The answer of a successful configuration read.
std::string service_config_text(std::string_view name, const platform::ServiceConfig& config);

// The failed call's output: `context` + ": " + the Windows error text.
NativeCommandOutput service_call_failure(std::string_view context, platform::WindowsError error);

}  // namespace tarvelix::native_system

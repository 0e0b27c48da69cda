#pragma once
// What every host shell carries, the running host's and a test's alike: the
// managed state (host context, platform, VPN client, VirtualHere pipe, launch state, network
// quality, web runtime), the private scheme, the built-in files and the command
// table's hook.

#include <memory>

#include "app/host_context.h"
#include "web_runtime/web_runtime.h"

namespace tarvelix::app {

std::shared_ptr<HostContext> manage_host_state(shell::Shell& app, std::shared_ptr<platform::Platform> host_platform,
                                               telemetry::Telemetry& telemetry, core::TaskRuntime& runtime,
                                               std::shared_ptr<web_runtime::WebRuntime> web);

}  // namespace tarvelix::app

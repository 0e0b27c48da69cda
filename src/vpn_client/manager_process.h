#pragma once
// The VPN client's manager program, vpncmgr.exe in the plugin folder,
// started by its absolute path without a shell, arguments or window. The
// path is the folder, a backslash unless the folder ends with a separator,
// and the file name. A folder that is not an absolute Windows path is
// refused instead of letting the system search for the program.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/processes.h"
#include "softether/command_error.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::vpn_client {

std::string vpncmgr_path(std::string_view plugin_dir);

// Failure: code -1, source "process", "failed to start <path>: <OS error
// text>", cause {code, message, program, source "win32"}.
std::expected<std::unique_ptr<platform::StartedProcess>, softether::CommandError> spawn_vpncmgr(
    platform::Platform& platform, std::string_view plugin_dir);

// As spawn_vpncmgr, letting the program run on its own.
std::expected<void, softether::CommandError> launch_vpncmgr_detached(platform::Platform& platform,
                                                                     std::string_view plugin_dir);

}  // namespace tarvelix::vpn_client

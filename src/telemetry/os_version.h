#pragma once
// The operating-system description carried by every stored record.

#include <filesystem>
#include <string>

#include "platform/registry.h"

namespace tarvelix::telemetry {

// "<ProductName> build <CurrentBuildNumber>.<UBR>" from the Windows
// CurrentVersion key; "Windows (version unavailable)" when it cannot be opened.
std::string os_version_from_registry(const platform::Registry& registry);

// "<PRETTY_NAME of os-release> build <kernel release>".
std::string linux_os_version(const std::filesystem::path& os_release = "/etc/os-release");

// The form of the system the host runs on.
std::string current_os_version(const platform::Registry& registry);

}  // namespace tarvelix::telemetry

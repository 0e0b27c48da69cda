#pragma once
// The operating-system facilities that the rest of the program uses, one
// object per facility, handed to the code that needs them.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/wmi.h"

namespace tarvelix::platform {

struct Platform {
  std::shared_ptr<Registry> registry;
  std::shared_ptr<KnownFolders> known_folders;
  std::shared_ptr<Wmi> wmi;
};

struct HostPlatformSettings {
  // Names the app's folder under the local application data folder.
  std::string app_identifier;
  std::filesystem::path machine_id_file = "/etc/machine-id";
};

// The running host: the user's folders, the stand-in registry kept in
// <local app data>/<app identifier>/machine.json, and the WMI classes that
// Linux answers for real.
std::expected<Platform, std::string> make_host_platform(const HostPlatformSettings& settings);

// For tests: folders "local-app-data" and "temp" created under `root`, an
// empty in-memory stand-in registry and a stand-in WMI without classes.
std::expected<Platform, std::string> make_test_platform(const std::filesystem::path& root);

}  // namespace tarvelix::platform

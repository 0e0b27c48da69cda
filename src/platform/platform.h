#pragma once
// The operating-system facilities that the rest of the program uses, one
// object per facility, handed to the code that needs them.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/dynamic_library.h"
#include "platform/known_folders.h"
#include "platform/processes.h"
#include "platform/registry.h"

namespace tarvelix::platform {

struct Platform {
  std::shared_ptr<Registry> registry;
  std::shared_ptr<KnownFolders> known_folders;
  std::shared_ptr<Processes> processes;
  std::shared_ptr<DynamicLibraries> dynamic_libraries;
};

struct HostPlatformSettings {
  // Names the app's folder under the local application data folder.
  std::string app_identifier;
  std::filesystem::path machine_id_file = "/etc/machine-id";
};

// The running host: the user's folders, the stand-in registry kept in
// <local app data>/<app identifier>/machine.json, this machine's processes
// and its dynamic loader.
std::expected<Platform, std::string> make_host_platform(const HostPlatformSettings& settings);

// For tests: folders "local-app-data" and "temp" created under `root`, an
// empty in-memory stand-in registry, stand-in processes (Windows' own two,
// no programs) and the real dynamic loader.
std::expected<Platform, std::string> make_test_platform(const std::filesystem::path& root);

}  // namespace tarvelix::platform

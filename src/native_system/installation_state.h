#pragma once
// Whether the machine still owes a restart for what the page names: the boot
// time, the named services Windows holds marked for deletion, the queued
// restart operations on the named files or below the named directories, and
// the reboot marker files that exist.

#include <expected>
#include <string>
#include <vector>

#include "core/json.h"
#include "native_system/arguments.h"

namespace tarvelix::platform {
struct Platform;
}

namespace tarvelix::native_system {

struct InstallationState {
  std::string bootTime;
  std::vector<std::string> pendingDeletionServices;
  std::vector<std::string> pendingFiles;
  bool requiresReboot = false;

  friend bool operator==(const InstallationState&, const InstallationState&) = default;
};

// Keys in field order.
void to_json(core::Json& json, const InstallationState& state);

std::expected<InstallationState, std::string> query_installation_state(platform::Platform& platform,
                                                                       const InstallationStateQuery& query);

}  // namespace tarvelix::native_system

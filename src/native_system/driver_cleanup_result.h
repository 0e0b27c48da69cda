#pragma once
// What a driver clean-up removed, in the order it handled the items: the
// published names of the removed packages, the services deleted or marked
// for deletion, the driver files deleted, those queued for deletion at the
// next restart, and whether a restart is owed.

#include <string>
#include <vector>

#include "core/json.h"

namespace tarvelix::native_system {

struct DriverCleanupResult {
  std::vector<std::string> removedPackages;
  std::vector<std::string> removedServices;
  std::vector<std::string> removedFiles;
  std::vector<std::string> pendingFiles;
  bool requiresReboot = false;

  friend bool operator==(const DriverCleanupResult&, const DriverCleanupResult&) = default;
};

// Keys in field order.
void to_json(core::Json& json, const DriverCleanupResult& result);

}  // namespace tarvelix::native_system

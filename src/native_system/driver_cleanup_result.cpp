#include "native_system/driver_cleanup_result.h"

namespace tarvelix::native_system {

void to_json(core::Json& json, const DriverCleanupResult& result) {
  json = core::Json::object();
  json["removedPackages"] = result.removedPackages;
  json["removedServices"] = result.removedServices;
  json["removedFiles"] = result.removedFiles;
  json["pendingFiles"] = result.pendingFiles;
  json["requiresReboot"] = result.requiresReboot;
}

}  // namespace tarvelix::native_system

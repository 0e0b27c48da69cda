/*
 * Turns a clean-up result into a JSON record through a table that pairs each key with its member;
 * the order of the table is the order of the keys, so a new member needs a line there too.
 */
#include "native_system/driver_cleanup_result.h"

#include "core/record_json.h"

namespace tarvelix::native_system {

constexpr auto driver_cleanup_result_fields =
    core::fields(core::field("removedPackages", &DriverCleanupResult::removedPackages),
                 core::field("removedServices", &DriverCleanupResult::removedServices),
                 core::field("removedFiles", &DriverCleanupResult::removedFiles),
                 core::field("pendingFiles", &DriverCleanupResult::pendingFiles),
                 core::field("requiresReboot", &DriverCleanupResult::requiresReboot));

void to_json(core::Json& json, const DriverCleanupResult& result) {
  json = core::record_json(result, driver_cleanup_result_fields);
}

}  // namespace tarvelix::native_system

#pragma once
// The stand-in driver store's form in the machine file, packages in order:
//   [ { "publishedName": "oem3.inf",
//       "storeInf": "C:\\Windows\\System32\\DriverStore\\FileRepository\\acme.inf_amd64_1\\acme.inf" },
//     { "publishedName": "oem7.inf", "storeInf": "...", "locateError": 1168 },
//     { "publishedName": "oem9.inf", "storeInf": "...",
//       "removal": { "exitCode": 3010, "stdout": "...", "leavesFiles": false } } ]
// "publishedName" and "storeInf" are required; a left-out "removal" (or
// member of it) is a plain successful removal; other members are refused.

#include <expected>
#include <string>

#include "core/json.h"
#include "platform/standin/driver_packages.h"

namespace tarvelix::platform::standin {

core::Json driver_packages_to_json(const DriverPackages& packages);

// Null gives no packages; the error names the package's position.
std::expected<DriverPackages, std::string> driver_packages_from_json(const core::Json& section);

}  // namespace tarvelix::platform::standin

#pragma once
// The checks a driver clean-up plan passes before anything on the machine
// is read or changed, in this order, the first failure ending the run:
// publishers, blocked service names, driver file names (".sys"), service
// targets (their files in the plan), package names (".inf"), then the
// reboot marker: inside the ProgramData folder, absolute, at least two
// plain names below it, the extension "required", every folder between it
// and ProgramData a regular directory (not a junction) when it exists, and
// the marker itself not a folder or link.

#include <expected>
#include <string>

#include "native_system/arguments.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace tarvelix::native_system {

std::expected<void, std::string> validate_cleanup_plan(const DriverCleanupPlan& plan,
                                                       const platform::Environment& environment,
                                                       const platform::FileSystem& files);

}  // namespace tarvelix::native_system

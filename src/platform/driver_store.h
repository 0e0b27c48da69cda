#pragma once
// The Windows driver store and its package tool: where the store keeps the
// package that an OEM INF of the INF folder was published from
// (SetupGetInfDriverStoreLocationW), and runs of the package tool
// (pnputil.exe "-d" <published name> removes a package).

#include <expected>
#include <string>
#include <string_view>

#include "platform/processes.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

// The package tool's exit code for a removal that completes at the next restart.
inline constexpr int kExitRebootRequired = 3010;

class DriverStore {
 public:
  virtual ~DriverStore() = default;

  // The full path of the package's INF file in the driver store, for the
  // full path of an OEM INF ("C:\\Windows\\INF\\oem3.inf"); Windows' error
  // when it cannot place the INF.
  virtual std::expected<std::string, WindowsError> driver_store_location(std::string_view oem_inf_path) const = 0;

  // Runs the package tool without a console window; an error when it
  // cannot start.
  virtual std::expected<RunResult, WindowsError> run_package_tool(const RunRequest& request) = 0;
};

}  // namespace tarvelix::platform

#include "platform/standin/driver_packages.h"

#include <algorithm>

#include "platform/driver_store.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::platform::standin {

std::expected<std::string, WindowsError> DriverPackages::locate(std::string_view inf_folder,
                                                                std::string_view oem_inf_path) const {
  const auto path = parse_windows_path(oem_inf_path);
  const auto folder = parse_windows_path(inf_folder);
  if (!path) return std::unexpected(path.error());
  if (!folder || path->is_drive_root() || !same_windows_name(path->parent().text(), folder->text())) {
    return std::unexpected(windows_errors::file_not_found);
  }
  for (const auto& package : packages_) {
    if (!same_windows_name(package.published_name, path->names.back())) continue;
    if (package.locate_error) return std::unexpected(WindowsError{*package.locate_error});
    return package.store_inf;
  }
  return std::unexpected(windows_errors::file_not_found);
}

RemovalOutcome DriverPackages::remove(std::string_view inf_folder, std::string_view published_name) {
  const auto found = std::find_if(packages_.begin(), packages_.end(), [&](const DriverPackage& package) {
    return same_windows_name(package.published_name, published_name);
  });
  if (found == packages_.end()) {
    return {.exit_code = 2,
            .stdout_text =
                "Microsoft PnP Utility\r\n\r\nFailed to delete driver package: The system cannot "
                "find the file specified.\r\n",
            .delete_files = {}};
  }
  RemovalOutcome outcome{
      .exit_code = found->removal.exit_code, .stdout_text = found->removal.stdout_text, .delete_files = {}};
  const bool removed = outcome.exit_code == 0 || outcome.exit_code == kExitRebootRequired;
  if (removed && !found->removal.leaves_files) {
    outcome.delete_files = {join_windows_path(inf_folder, {found->published_name}), found->store_inf};
    packages_.erase(found);
  }
  return outcome;
}

}  // namespace tarvelix::platform::standin

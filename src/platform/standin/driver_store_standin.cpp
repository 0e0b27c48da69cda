#include "platform/standin/driver_store_standin.h"

#include <utility>

#include "platform/standin/driver_packages_json.h"
#include "platform/windows/system_messages.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::platform::standin {
namespace {

constexpr SectionFormat<DriverPackages> driver_packages_section{"driverPackages", driver_packages_from_json,
                                                                driver_packages_to_json};

RunResult exited(int code, std::string output) {
  return RunResult{.exit_code = code, .stdout_text = std::move(output)};
}

}  // namespace

DriverStoreStandin::DriverStoreStandin(std::shared_ptr<FileSystem> files, std::string windows_directory)
    : files_(std::move(files)), windows_directory_(std::move(windows_directory)) {}

DriverStoreStandin::DriverStoreStandin(std::shared_ptr<FileSystem> files, std::string windows_directory,
                                       DriverPackages packages, std::shared_ptr<MachineFile> file)
    : files_(std::move(files)),
      windows_directory_(std::move(windows_directory)),
      section_(std::move(file), driver_packages_section, std::move(packages)) {}

std::expected<std::shared_ptr<DriverStoreStandin>, std::string> DriverStoreStandin::open(
    std::shared_ptr<MachineFile> file, std::shared_ptr<FileSystem> files, std::string windows_directory) {
  auto packages = MachineSection<DriverPackages>::load(*file, driver_packages_section);
  if (!packages) return std::unexpected(packages.error());
  return std::shared_ptr<DriverStoreStandin>(
      new DriverStoreStandin(std::move(files), std::move(windows_directory), *std::move(packages), std::move(file)));
}

void DriverStoreStandin::add(DriverPackage package) {
  section_.seed([&](DriverPackages& packages) { packages.add(std::move(package)); });
}

core::Json DriverStoreStandin::to_json() const { return section_.read(driver_packages_to_json); }

std::string DriverStoreStandin::inf_folder() const { return join_windows_path(windows_directory_, {"INF"}); }

std::expected<std::string, WindowsError> DriverStoreStandin::driver_store_location(
    std::string_view oem_inf_path) const {
  return section_.read([&](const DriverPackages& packages) { return packages.locate(inf_folder(), oem_inf_path); });
}

std::expected<RunResult, WindowsError> DriverStoreStandin::run_package_tool(const RunRequest& request) {
  const auto program = parse_windows_path(request.program);
  const auto tool = parse_windows_path(join_windows_path(windows_directory_, {"System32", "pnputil.exe"}));
  if (!program || !tool || !same_windows_name(program->text(), tool->text())) {
    return std::unexpected(windows_errors::file_not_found);
  }
  if (request.arguments.size() != 2 || request.arguments[0] != "-d") {
    return exited(87, "Microsoft PnP Utility\r\n\r\nInvalid command-line arguments.\r\n");
  }

  auto removed_package =
      section_.change([&](DriverPackages& packages) { return packages.remove(inf_folder(), request.arguments[1]); });
  if (!removed_package) return std::unexpected(windows_errors::io_device);
  RemovalOutcome outcome = *std::move(removed_package);
  for (const auto& path : outcome.delete_files) {
    const auto removed = files_->remove(path);
    if (removed || removed.error() == windows_errors::file_not_found ||
        removed.error() == windows_errors::path_not_found) {
      continue;
    }
    return exited(static_cast<int>(removed.error().code),
                  "Microsoft PnP Utility\r\n\r\nFailed to delete driver package: " +
                      system_message(removed.error().code).value_or("") + "\r\n");
  }
  return exited(outcome.exit_code, std::move(outcome.stdout_text));
}

}  // namespace tarvelix::platform::standin

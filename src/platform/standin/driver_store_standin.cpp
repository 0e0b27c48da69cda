#include "platform/standin/driver_store_standin.h"

#include <utility>

#include "platform/standin/driver_packages_json.h"
#include "platform/windows/system_messages.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::platform::standin {
namespace {

constexpr std::string_view driver_packages_section = "driverPackages";

RunResult exited(int code, std::string output) {
  return RunResult{.exit_code = code, .stdout_text = std::move(output)};
}

}  // namespace

DriverStoreStandin::DriverStoreStandin(std::shared_ptr<FileSystem> files, std::string windows_directory)
    : DriverStoreStandin(std::move(files), std::move(windows_directory), {}, nullptr) {}

DriverStoreStandin::DriverStoreStandin(std::shared_ptr<FileSystem> files, std::string windows_directory,
                                       DriverPackages packages, std::shared_ptr<MachineFile> file)
    : files_(std::move(files)),
      windows_directory_(std::move(windows_directory)),
      packages_(std::move(packages)),
      file_(std::move(file)) {}

std::expected<std::shared_ptr<DriverStoreStandin>, std::string> DriverStoreStandin::open(
    std::shared_ptr<MachineFile> file, std::shared_ptr<FileSystem> files, std::string windows_directory) {
  auto packages = driver_packages_from_json(file->section(driver_packages_section));
  if (!packages) {
    return std::unexpected("machine file " + file->path().string() + ": driverPackages: " + packages.error());
  }
  return std::shared_ptr<DriverStoreStandin>(
      new DriverStoreStandin(std::move(files), std::move(windows_directory), *std::move(packages), std::move(file)));
}

void DriverStoreStandin::add(DriverPackage package) {
  std::lock_guard lock(mutex_);
  packages_.add(std::move(package));
}

core::Json DriverStoreStandin::to_json() const {
  std::lock_guard lock(mutex_);
  return driver_packages_to_json(packages_);
}

std::string DriverStoreStandin::inf_folder() const { return join_windows_path(windows_directory_, {"INF"}); }

std::expected<std::string, WindowsError> DriverStoreStandin::driver_store_location(
    std::string_view oem_inf_path) const {
  std::lock_guard lock(mutex_);
  return packages_.locate(inf_folder(), oem_inf_path);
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

  const auto held = hold_file(file_.get());
  if (!held) return std::unexpected(windows_errors::io_device);
  std::lock_guard lock(mutex_);
  if (!catch_up(file_.get(), driver_packages_section, packages_, loaded_generation_, driver_packages_from_json)) {
    return std::unexpected(windows_errors::io_device);
  }
  DriverPackages before = packages_;
  RemovalOutcome outcome = packages_.remove(inf_folder(), request.arguments[1]);
  if (file_ && !outcome.delete_files.empty() &&
      !file_->store_section(driver_packages_section, [this] { return driver_packages_to_json(packages_); })) {
    packages_ = std::move(before);
    return std::unexpected(windows_errors::io_device);
  }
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

#pragma once
// The stand-in driver store: the packages of driver_packages.h, which tests
// seed; the running host binds it to the "driverPackages" section of its
// machine file, which then receives every change. The package tool is
// "<Windows directory>\System32\pnputil.exe"; a removal it reports as done
// deletes the package's INF files through the file system. Safe to use
// from several threads.

#include <expected>
#include <memory>
#include <string>

#include "core/json.h"
#include "platform/driver_store.h"
#include "platform/file_system.h"
#include "platform/standin/driver_packages.h"
#include "platform/standin/machine_file.h"
#include "platform/standin/machine_section.h"

namespace tarvelix::platform::standin {

class DriverStoreStandin final : public DriverStore {
 public:
  // No packages, kept in memory only.
  DriverStoreStandin(std::shared_ptr<FileSystem> files, std::string windows_directory);

  // Loads the "driverPackages" section of `file` (none: no packages).
  static std::expected<std::shared_ptr<DriverStoreStandin>, std::string> open(std::shared_ptr<MachineFile> file,
                                                                              std::shared_ptr<FileSystem> files,
                                                                              std::string windows_directory);

  void add(DriverPackage package);

  // The machine file's form of the content.
  core::Json to_json() const;

  std::expected<std::string, WindowsError> driver_store_location(std::string_view oem_inf_path) const override;
  // Another program cannot start (file_not_found); arguments other than
  // "-d" and one name exit with 87. A removal that cannot be written to the
  // machine file is undone and fails with io_device; an INF file that cannot
  // be deleted makes the tool exit with that file's error code.
  std::expected<RunResult, WindowsError> run_package_tool(const RunRequest& request) override;

 private:
  DriverStoreStandin(std::shared_ptr<FileSystem> files, std::string windows_directory, DriverPackages packages,
                     std::shared_ptr<MachineFile> file);

  std::string inf_folder() const;

  const std::shared_ptr<FileSystem> files_;
  const std::string windows_directory_;
  MachineSection<DriverPackages> section_;
};

}  // namespace tarvelix::platform::standin

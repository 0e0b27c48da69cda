#pragma once
// The stand-in driver store's packages, without locking or files: each
// published in the INF folder under its OEM name ("oem3.inf") from an INF
// file in the store, and what the package tool answers when asked to
// remove it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform::standin {

struct PackageRemoval {
  int exit_code = 0;
  std::string stdout_text = "Microsoft PnP Utility\r\n\r\nDriver package deleted successfully.\r\n";
  // The tool reports success but the package's INF files stay.
  bool leaves_files = false;

  friend bool operator==(const PackageRemoval&, const PackageRemoval&) = default;
};

struct DriverPackage {
  std::string published_name;  // "oem3.inf"
  std::string store_inf;       // the INF's full path in the driver store
  // Windows cannot place the OEM INF: SetupGetInfDriverStoreLocationW fails with it.
  std::optional<std::uint32_t> locate_error{};
  PackageRemoval removal{};

  friend bool operator==(const DriverPackage&, const DriverPackage&) = default;
};

// What a removal asks of the files: the INF files to delete (none when the
// tool leaves them or fails).
struct RemovalOutcome {
  int exit_code = 0;
  std::string stdout_text;
  std::vector<std::string> delete_files;
};

class DriverPackages {
 public:
  DriverPackages() = default;
  explicit DriverPackages(std::vector<DriverPackage> packages) : packages_(std::move(packages)) {}

  void add(DriverPackage package) { packages_.push_back(std::move(package)); }

  // For an INF in `inf_folder` published as a package of the store: its store
  // INF, else file_not_found (or the package's own locate_error).
  std::expected<std::string, WindowsError> locate(std::string_view inf_folder, std::string_view oem_inf_path) const;

  // "pnputil -d <published name>": a package removed by exit code 0 or 3010
  // leaves the table and its INF files (the OEM INF in `inf_folder` and the
  // store INF) are to go; an unknown name exits with 2.
  RemovalOutcome remove(std::string_view inf_folder, std::string_view published_name);

  const std::vector<DriverPackage>& packages() const { return packages_; }

  friend bool operator==(const DriverPackages&, const DriverPackages&) = default;

 private:
  std::vector<DriverPackage> packages_;
};

}  // namespace tarvelix::platform::standin

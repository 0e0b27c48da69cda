/*
 * Removes the packages, services and files of a driver named in a clean-up plan, in two passes.
 * The first pass validates the plan, makes sure blocking services are gone and collects what may
 * be removed, confirming ownership by publisher or by service image path; a failure there leaves
 * the machine unchanged. The second pass works through those findings, checks the outcome of
 * package and service removals, and notes whether a restart is needed. The steps share Findings,
 * which the second pass only reads, and Progress, which it fills. Its last step writes the reboot
 * marker if the restart flag was set.
 */
#include "native_system/driver_cleanup.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/unicode_case.h"
#include "core/utf8.h"
#include "native_system/cleanup_plan.h"
#include "native_system/driver_image_path.h"
#include "native_system/driver_publishers.h"
#include "native_system/file_entry.h"
#include "native_system/service_deletion_mark.h"
#include "native_system/service_operations.h"
#include "native_system/windows_path_form.h"
#include "platform/platform.h"
#include "platform/windows/registry_value.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windows_error_text.h"
#include "platform/windows/windows_path.h"
#include "telemetry/records.h"

namespace tarvelix::native_system {
namespace {

namespace errors = platform::windows_errors;
using platform::is_not_found_error;
using platform::WindowsError;

template <class T = void>
using Step = std::expected<T, std::string>;

// GetWindowsDirectoryW's buffer: a longer directory does not fit.
constexpr std::size_t windows_directory_limit = 32768;

std::string os_text(WindowsError error) { return platform::os_error_text(error.code); }
platform::RegistryKey service_key(std::string_view name) {
  return {.hive = platform::RegistryHive::local_machine, .path = platform::service_registry_path(name)};
}

// ImagePath as stored: REG_SZ or REG_EXPAND_SZ, unexpanded; another type is
// Windows' "bad file type" (222).
std::expected<std::string, WindowsError> read_image_path(const platform::Registry& registry, std::string_view name) {
  auto value = registry.read_value(service_key(name), "ImagePath");
  if (!value) return std::unexpected(value.error());
  if (value->type != platform::RegistryType::sz && value->type != platform::RegistryType::expand_sz) {
    return std::unexpected(WindowsError{222});
  }
  return platform::registry_data_text(value->data);
}

// published_name is what the package tool is given, such as "oem12.inf". store_inf is kept from
// the first pass so that its disappearance can be checked after the removal.
struct Package {
  std::string published_name;  // lower-cased name in the INF folder
  std::string store_inf;
};

// The machine's folders of one run.
struct Folders {
  std::string windows;
  std::string drivers;
  std::string inf;
  std::string package_tool;
};

// What the first pass found to remove, in the order the second pass takes it.
struct Findings {
  std::vector<std::string> owned_files;
  // Points into the plan's own driverServices, so the plan must stay alive and unchanged for the
  // whole run.
  std::vector<const DriverServiceTarget*> services;
  std::vector<Package> packages;
};

// The second pass's lists and restart flag.
struct Progress {
  DriverCleanupResult result;
  bool restart = false;
};

// Holds references to the platform, the telemetry and the plan, and serves a single run. The
// private methods rely on run for their order: folders_ is empty until run fills it.
class Cleanup {
 public:
  Cleanup(platform::Platform& platform, telemetry::Telemetry& telemetry, const DriverCleanupPlan& plan)
      : platform_(platform), telemetry_(telemetry), plan_(plan) {}

  Step<DriverCleanupResult> run() {
    if (auto valid = validate_cleanup_plan(plan_, *platform_.environment, *platform_.file_system); !valid) {
      return std::unexpected(valid.error());
    }
    if (auto clear = check_blocked_services(); !clear) return std::unexpected(clear.error());
    auto folders = machine_folders();
    if (!folders) return std::unexpected(folders.error());
    // Has to happen before the searches below, which build their paths from these folders.
    folders_ = *std::move(folders);

    Findings findings;
    auto owned = owned_driver_files();
    if (!owned) return std::unexpected(owned.error());
    findings.owned_files = *std::move(owned);
    auto services = services_to_delete();
    if (!services) return std::unexpected(services.error());
    findings.services = *std::move(services);
    auto packages = packages_to_remove();
    if (!packages) return std::unexpected(packages.error());
    findings.packages = *std::move(packages);

    // Nothing has changed up to here; from now on each step changes the machine.
    Progress progress;
    // record_restart must stay last, because it reads the flag the other three may set. The first
    // failure ends the run with its text alone; the lists gathered so far are not returned, and
    // removals already made are not undone.
    for (const auto& step :
         {&Cleanup::remove_packages, &Cleanup::delete_services, &Cleanup::delete_files, &Cleanup::record_restart}) {
      if (auto done = (this->*step)(findings, progress); !done) return std::unexpected(done.error());
    }
    progress.result.requiresReboot = progress.restart;
    return std::move(progress.result);
  }

 private:
  // A blocking service lets the run go on only if it is not installed or is already marked for
  // deletion. Failing to open its key is reported as a query failure; an error at a later step
  // falls through to the last return, so a service whose state is unclear blocks the clean-up.
  Step<> check_blocked_services() const {
    for (const auto& name : plan_.blockedServices) {
      const auto mark = read_service_deletion_mark(*platform_.registry, name);
      if (!mark && mark.error().step == DeletionMarkStep::open_service_key) {
        return std::unexpected("query blocking service failed: " + os_text(mark.error().error));
      }
      if (mark && (!mark->installed || mark->marked())) continue;
      return std::unexpected("service still exists; driver cleanup blocked: " + name);
    }
    return {};
  }

  Step<Folders> machine_folders() const {
    const std::string& windows = platform_.windows_directory;
    // The limit counts UTF-16 units and includes the terminating null: 32767 units still fit,
    // 32768 do not.
    if (windows.empty() || platform::utf8_to_utf16(windows).size() >= windows_directory_limit) {
      return std::unexpected("Windows directory is unavailable");
    }
    return Folders{
        .windows = windows,
        .drivers = platform::join_windows_path(windows, {"System32", "drivers"}),
        .inf = platform::join_windows_path(windows, {"INF"}),
        .package_tool = platform::join_windows_path(windows, {"System32", "pnputil.exe"}),
    };
  }

  // Missing files are skipped, as there is nothing left to remove. One existing file with doubtful
  // ownership ends the run, so no part of the plan is carried out around it.
  Step<std::vector<std::string>> owned_driver_files() const {
    std::vector<std::string> owned;
    for (const auto& file : plan_.driverFiles) {
      const std::string path = platform::join_windows_path(folders_.drivers, {file});
      const auto attributes = read_entry_attributes(*platform_.file_system, path);
      if (!attributes) return std::unexpected("query driver file failed: " + os_text(attributes.error()));
      if (!*attributes) continue;
      // Tested before the company name is read, so that neither a folder nor the target of a link
      // is taken for the driver file.
      if ((*attributes)->directory || (*attributes)->reparse_point) {
        return std::unexpected("driver ownership cannot be confirmed: " + path);
      }
      auto company = read_file_company_name(*platform_.file_system, path);
      if (!company) return std::unexpected(company.error());
      // A matching file name is not enough: the company in the file must match one of the plan's
      // publishers, or another maker's driver of the same name would be deleted.
      if (!publisher_matches(*company, plan_.publishers)) {
        return std::unexpected("driver ownership cannot be confirmed: " + path);
      }
      owned.push_back(path);
    }
    return owned;
  }

  // A service that is not installed is skipped. An installed one must point at one of its planned
  // files in the drivers folder, otherwise the run ends, because the name alone may belong to
  // another driver.
  Step<std::vector<const DriverServiceTarget*>> services_to_delete() const {
    const std::string windows = normalize_windows_path(folders_.windows);
    std::vector<const DriverServiceTarget*> services;
    for (const auto& target : plan_.driverServices) {
      const auto opened = platform_.registry->open_key(service_key(target.name), platform::RegistryAccess::read);
      if (!opened && is_not_found_error(opened.error())) continue;
      if (!opened) return std::unexpected("query driver service failed: " + os_text(opened.error()));
      const auto image_path = read_image_path(*platform_.registry, target.name);
      if (!image_path) {
        return std::unexpected("query " + target.name + " image path failed: " + os_text(image_path.error()));
      }
      const std::string resolved = resolve_driver_image_path(*image_path, windows);
      const bool matches = std::ranges::any_of(target.files, [&](const std::string& file) {
        // Both sides have to be in the same normalized form, since the comparison is exact. An
        // image path that leads to a file of the right name in another folder does not match.
        return resolved == normalize_windows_path(platform::join_windows_path(folders_.drivers, {file}));
      });
      if (!matches) return std::unexpected("unexpected driver service path: " + target.name + ": " + resolved);
      // target is a reference to the plan's element, so this address stays valid after the loop;
      // iterating by value would leave dangling pointers.
      services.push_back(&target);
    }
    return services;
  }

  // A package is taken when three things agree: its name in the INF folder has the "oem" form, the
  // file name in the driver store is in the plan, and the INF's provider is one of the publishers.
  Step<std::vector<Package>> packages_to_remove() const {
    const auto entries = platform_.file_system->list_folder(folders_.inf);
    if (!entries) return std::unexpected("enumerate driver packages failed: " + os_text(entries.error()));
    std::vector<Package> packages;
    for (const auto& entry : *entries) {
      const std::string name = core::to_unicode_lower(core::to_valid_utf8(entry.name));
      // The name is already lower-cased, so "OEM12.INF" is found too, while an INF without the
      // "oem" prefix is passed over.
      if (!name.starts_with("oem") || !name.ends_with(".inf")) continue;
      const std::string oem_inf = platform::join_windows_path(folders_.inf, {entry.name});
      const auto store_inf = platform_.driver_store->driver_store_location(oem_inf);
      // An INF that cannot be traced to the store is logged and left alone rather than ending the
      // run, so one unrelated broken package does not block the clean-up.
      if (!store_inf) {
        const auto error = platform::win32_hresult_text(store_inf.error().code);
        telemetry::emit_log_record(telemetry_, "warn", "native", "native.driver-package.skipped",
                                   "Unresolved OEM INF skipped during driver cleanup",
                                   {{"package", name}, {"error", error}});
        continue;
      }
      const std::string store_name = core::to_unicode_lower(file_name_of(*store_inf));
      const bool planned = std::ranges::any_of(plan_.driverPackages, [&](const std::string& package) {
        return core::equals_ascii_ignoring_case(package, store_name);
      });
      if (!planned) continue;
      // Read only for packages in the plan, so an unreadable INF of some other driver cannot fail
      // the run.
      auto provider = read_inf_provider(*platform_.file_system, oem_inf);
      if (!provider) return std::unexpected(provider.error());
      // A planned name from a different provider is left installed without an error, unlike a
      // driver file of doubtful ownership, which ends the run.
      if (publisher_matches(*provider, plan_.publishers)) packages.push_back({name, *store_inf});
    }
    return packages;
  }

  // Returns a view into the argument: "C:\x\foo.inf" gives "foo.inf", a text without separators
  // comes back whole, and one that ends in a separator gives an empty name.
  static std::string_view file_name_of(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
  }

  Step<> remove_packages(const Findings& findings, Progress& progress) {
    for (const auto& package : findings.packages) {
      const auto run = platform_.driver_store->run_package_tool(
          {.program = folders_.package_tool, .arguments = {"-d", package.published_name}, .stdin_text = ""});
      const std::string context = "remove driver package " + package.published_name + " failed: ";
      if (!run) return std::unexpected(context + os_text(run.error()));
      // Exit code 0 is not taken as proof: both the copy in the INF folder and the one in the
      // store must be gone. The exit code is optional, and an absent one equals neither value
      // tested here, so it ends in the failure branch.
      if (run->exit_code == 0) {
        for (const auto& path :
             {platform::join_windows_path(folders_.inf, {package.published_name}), package.store_inf}) {
          const auto present = path_exists(*platform_.file_system, path);
          if (!present) return std::unexpected(os_text(present.error()));
          if (*present) return std::unexpected("driver package was not removed: " + package.published_name);
        }
      } else if (run->exit_code == platform::kExitRebootRequired) {
        // The files are not looked at in this case, because the removal may finish only with the
        // restart. The package still counts as removed.
        progress.restart = true;
      } else {
        // A tool that ended with code 5 is reported as "Some(5)", one without an exit code as
        // "None", followed by what it printed.
        const std::string code = run->exit_code ? "Some(" + std::to_string(*run->exit_code) + ")" : "None";
        return std::unexpected(context + code + ": " + core::to_valid_utf8(run->stdout_text));
      }
      progress.result.removedPackages.push_back(package.published_name);
    }
    return {};
  }

  Step<> delete_services(const Findings& findings, Progress& progress) {
    for (const DriverServiceTarget* target : findings.services) {
      const auto answer = delete_service(*platform_.service_manager, target->name);
      // Two failures are let through: the service no longer exists, or it is already marked for
      // deletion. Both agree with the goal, and the registry check below has the final say.
      if (answer.code != 0 && answer.code != static_cast<std::int32_t>(errors::service_does_not_exist.code) &&
          answer.code != static_cast<std::int32_t>(errors::service_marked_for_delete.code)) {
        return std::unexpected(answer.stderr_text);
      }
      const auto mark = read_service_deletion_mark(*platform_.registry, target->name);
      if (!mark && mark.error().step == DeletionMarkStep::open_service_key) {
        return std::unexpected("verify driver service removal failed: " + os_text(mark.error().error));
      }
      // Reached with an error only when the key opened but a later step failed; without a readable
      // mark the removal is unconfirmed and counts as failed.
      if (!mark || (mark->installed && !mark->marked())) {
        return std::unexpected("driver service was not removed: " + target->name);
      }
      // Still installed at this point means marked for deletion, so the service is listed as
      // removed but needs a restart to disappear.
      if (mark->installed) progress.restart = true;
      progress.result.removedServices.push_back(target->name);
    }
    return {};
  }

  // A file ends up in removedFiles when deleted now or in pendingFiles when its deletion is queued
  // for the restart. One that vanished since the first pass appears in neither list.
  Step<> delete_files(const Findings& findings, Progress& progress) {
    for (const auto& path : findings.owned_files) {
      const auto removed = platform_.file_system->remove(path);
      if (removed) {
        progress.result.removedFiles.push_back(path);
        continue;
      }
      if (is_not_found_error(removed.error())) continue;  // gone meanwhile
      // These three errors are treated as a file that cannot be deleted at present, so the
      // deletion is queued instead. Other errors end the run.
      if (removed.error() != errors::access_denied && removed.error() != errors::sharing_violation &&
          removed.error() != errors::lock_violation) {
        return std::unexpected("remove driver file failed: " + path + ": " + os_text(removed.error()));
      }
      if (auto queued = platform_.restart_queue->delete_at_restart(path); !queued) {
        return std::unexpected("schedule driver deletion failed: " + path + ": " +
                               platform::win32_hresult_text(queued.error().code));
      }
      progress.result.pendingFiles.push_back(path);
      progress.restart = true;
    }
    return {};
  }

  // Does nothing without a restart request. Otherwise the marker is written and its own deletion
  // queued for the same restart, so it is there while the restart is due and goes away with it.
  Step<> record_restart(const Findings&, Progress& progress) {
    if (!progress.restart) return {};
    platform::FileSystem& files = *platform_.file_system;
    const auto marker = platform::parse_windows_path(plan_.rebootMarker);
    if (!marker) return std::unexpected("record driver restart failed: " + os_text(marker.error()));
    // The plan check accepts missing folders above the marker, so they have to be created before
    // the write.
    if (auto folder = platform::create_folders(files, marker->parent().text()); !folder) {
      return std::unexpected("record driver restart failed: " + os_text(folder.error()));
    }
    if (auto written = files.write_file(plan_.rebootMarker, reboot_marker_text); !written) {
      return std::unexpected("record driver restart failed: " + os_text(written.error()));
    }
    if (auto queued = platform_.restart_queue->delete_at_restart(plan_.rebootMarker); !queued) {
      return std::unexpected("schedule reboot marker deletion failed: " +
                             platform::win32_hresult_text(queued.error().code));
    }
    return {};
  }

  platform::Platform& platform_;
  telemetry::Telemetry& telemetry_;
  const DriverCleanupPlan& plan_;
  Folders folders_;
};

}  // namespace

// The result owns its strings, so it stays valid after the plan and the temporary Cleanup object
// are gone.
std::expected<DriverCleanupResult, std::string> cleanup_driver_remnants(platform::Platform& platform,
                                                                        telemetry::Telemetry& telemetry,
                                                                        const DriverCleanupPlan& plan) {
  return Cleanup(platform, telemetry, plan).run();
}

}  // namespace tarvelix::native_system

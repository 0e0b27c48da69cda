/*
 * Builds the platform for a Linux host by opening its parts in the order they depend on each
 * other: the known folders, the file system, the machine state that is opened on that file system,
 * and last the composition that takes them over. Most defaults hang off the local data folder, so
 * nothing can start without it. A part that cannot be opened ends the build with its own error,
 * while a missing runtime folder only moves the pipes elsewhere.
 */
#include "platform/atomic_file.h"
#include "platform/linux/kernel_uevents.h"
#include "platform/linux/platform_composition.h"
#include "platform/linux/sandbox_file_system.h"
#include "platform/platform.h"
#include "platform/standin/default_machine_file.h"
#include "platform/standin/host_registry.h"
#include "platform/standin/top_level_windows_standin.h"
#include "platform/standin/tray_standin.h"
#include "platform/windows/windows_seed.h"

namespace tarvelix::platform {

std::expected<Platform, std::string> make_host_platform(const HostPlatformSettings& settings) {
  auto known_folders = make_user_known_folders();
  const auto local_app_data = known_folders->local_app_data();
  if (!local_app_data) return std::unexpected(local_app_data.error());
  auto environment = make_process_environment();
  // Empty settings select the defaults. With HOME=/home/u, no XDG_DATA_HOME and the identifier
  // "app", the root is /home/u/.local/share/app/windows-drives.
  auto file_system = open_sandbox_file_system({
      .root = settings.windows_drives.empty() ? *local_app_data / settings.app_identifier / "windows-drives"
                                              : settings.windows_drives,
      .temp_folder = settings.windows_temp_folder.empty() ? environment->get("TEMP").value_or("C:\\Windows\\Temp")
                                                          : settings.windows_temp_folder,
  });
  if (!file_system) return std::unexpected(file_system.error());
  // Shared, because both the machine opened next and the composed platform are handed this file
  // system.
  std::shared_ptr<FileSystem> files = *std::move(file_system);
  auto machine = open_host_machine(
      {
          .machine_file = *local_app_data / settings.app_identifier / "machine.json",
          .default_machine_file = default_machine_file_text(),
          .machine_id_file = settings.machine_id_file,
      },
      files);
  if (!machine) return std::unexpected(machine.error());
  auto machine_id = read_text_file(settings.machine_id_file);
  if (!machine_id) return std::unexpected(machine_id.error());
  const auto runtime = known_folders->runtime_folder();
  // For the identifier "app", XDG_RUNTIME_DIR=/run/user/1000 gives /run/user/1000/app/pipes;
  // without it the pipes go to app/run/pipes under the data folder.
  auto pipe_folder =
      (runtime ? *runtime / settings.app_identifier : *local_app_data / settings.app_identifier / "run") / "pipes";
  // The folders, environment and machine parts are moved from here on, so code that still reads
  // them has to come before this call.
  return compose_platform({
      .registry = std::move(machine->registry),
      .service_manager = std::move(machine->service_manager),
      .known_folders = std::move(known_folders),
      .file_system = std::move(files),
      .environment = std::move(environment),
      .processes = HostProcesses{},
      .network = LinuxNetwork{.adapters = {.machine_id = *std::move(machine_id)}},
      .device_nodes = std::move(machine->device_nodes),
      .windows = std::make_shared<standin::TopLevelWindowsStandin>(),
      .firewall = std::move(machine->firewall),
      .driver_store = std::move(machine->driver_store),
      .device_events = make_linux_device_events(),
      .power_supplies = "/sys/class/power_supply",
      .pipe_folder = std::move(pipe_folder),
      .tray = std::make_shared<standin::TrayStandin>(),
  });
}

}  // namespace tarvelix::platform

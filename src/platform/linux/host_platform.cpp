#include "platform/atomic_file.h"
#include "platform/linux/host_wmi.h"
#include "platform/linux/kernel_uevents.h"
#include "platform/linux/linux_device_setup.h"
#include "platform/linux/linux_dynamic_libraries.h"
#include "platform/linux/linux_ip_helper.h"
#include "platform/linux/linux_locale.h"
#include "platform/linux/linux_network_connections.h"
#include "platform/linux/linux_power.h"
#include "platform/linux/linux_processes.h"
#include "platform/linux/network_class_keys.h"
#include "platform/linux/sandbox_file_system.h"
#include "platform/linux/tcpip_interfaces.h"
#include "platform/linux/unix_socket_pipes.h"
#include "platform/platform.h"
#include "platform/standin/default_machine_file.h"
#include "platform/standin/device_nodes_standin.h"
#include "platform/standin/driver_store_standin.h"
#include "platform/standin/firewall_standin.h"
#include "platform/standin/host_registry.h"
#include "platform/standin/registry_restart_queue.h"
#include "platform/standin/service_manager_standin.h"
#include "platform/standin/top_level_windows_standin.h"
#include "platform/standin/tray_standin.h"
#include "platform/windows/windows_program_paths.h"
#include "platform/windows/windows_seed.h"

namespace tarvelix::platform {

std::expected<Platform, std::string> make_host_platform(const HostPlatformSettings& settings) {
  auto known_folders = make_user_known_folders();
  const auto local_app_data = known_folders->local_app_data();
  if (!local_app_data) return std::unexpected(local_app_data.error());
  auto registry = open_host_registry({
      .machine_file = *local_app_data / settings.app_identifier / "machine.json",
      .default_machine_file = default_machine_file_text(),
      .machine_id_file = settings.machine_id_file,
  });
  if (!registry) return std::unexpected(registry.error());
  auto service_manager = standin::ServiceManagerStandin::open((*registry)->machine_file(), *registry);
  if (!service_manager) return std::unexpected(service_manager.error());
  auto device_nodes = standin::DeviceNodesStandin::open((*registry)->machine_file());
  if (!device_nodes) return std::unexpected(device_nodes.error());
  auto firewall = standin::FirewallStandin::open((*registry)->machine_file());
  if (!firewall) return std::unexpected(firewall.error());
  auto environment = make_process_environment();
  auto file_system = open_sandbox_file_system({
      .root = settings.windows_drives.empty() ? *local_app_data / settings.app_identifier / "windows-drives"
                                              : settings.windows_drives,
      .temp_folder = settings.windows_temp_folder.empty() ? environment->get("TEMP").value_or("C:\\Windows\\Temp")
                                                          : settings.windows_temp_folder,
  });
  if (!file_system) return std::unexpected(file_system.error());
  const std::shared_ptr<FileSystem> files = *std::move(file_system);
  auto driver_store =
      standin::DriverStoreStandin::open((*registry)->machine_file(), files, std::string(windows_directory_path));
  if (!driver_store) return std::unexpected(driver_store.error());
  auto restart_queue = std::make_shared<standin::RegistryRestartQueue>(*registry);
  auto machine_id = read_text_file(settings.machine_id_file);
  if (!machine_id) return std::unexpected(machine_id.error());
  const LinuxAdapterSource adapters{.machine_id = *std::move(machine_id)};
  const auto runtime = known_folders->runtime_folder();
  auto pipe_folder =
      (runtime ? *runtime / settings.app_identifier : *local_app_data / settings.app_identifier / "run") / "pipes";
  auto tray = std::make_shared<standin::TrayStandin>();
  return Platform{
      .registry = overlay_tcpip_interfaces(with_linux_network_class_key(*registry, adapters), adapters),
      .service_manager = *std::move(service_manager),
      .known_folders = std::move(known_folders),
      .file_system = files,
      .processes = with_windows_program_paths(make_linux_processes(), files),
      .dynamic_libraries = make_linux_dynamic_libraries(),
      .wmi = make_host_wmi(adapters, *device_nodes),
      .clock = make_system_clock(),
      .environment = environment,
      .device_nodes = *std::move(device_nodes),
      .windows = std::make_shared<standin::TopLevelWindowsStandin>(),
      .firewall = *std::move(firewall),
      .windows_directory = std::string(windows_directory_path),
      .driver_store = *std::move(driver_store),
      .restart_queue = std::move(restart_queue),
      .ip_helper = make_linux_ip_helper(adapters),
      .device_setup = make_linux_device_setup(adapters),
      .network_connections = make_linux_network_connections(adapters),
      .netsh_program = std::string(netsh_program_path),
      .device_events = make_linux_device_events(),
      .power = make_linux_power("/sys/class/power_supply"),
      .locale = make_linux_locale(environment),
      .pipes = make_unix_socket_pipes(std::move(pipe_folder)),
      .tray = tray,
      .click_balloon = [tray](std::uint32_t icon_id) { (void)tray->click_balloon(icon_id); },
  };
}

}  // namespace tarvelix::platform

#include "platform/testing/test_platform.h"

#include <system_error>

#include "platform/standin/device_events_standin.h"
#include "platform/standin/device_nodes_standin.h"
#include "platform/standin/device_setup_standin.h"
#include "platform/standin/driver_store_standin.h"
#include "platform/standin/firewall_standin.h"
#include "platform/standin/ip_helper_standin.h"
#include "platform/standin/network_connections_standin.h"
#include "platform/standin/processes_standin.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/service_manager_standin.h"
#include "platform/standin/top_level_windows_standin.h"
#include "platform/standin/tray_standin.h"
#include "platform/standin/wmi_standin.h"
#include "platform/linux/linux_dynamic_libraries.h"
#include "platform/linux/linux_locale.h"
#include "platform/linux/linux_power.h"
#include "platform/linux/sandbox_file_system.h"
#include "platform/linux/unix_socket_pipes.h"
#include "platform/standin/registry_restart_queue.h"
#include "platform/testing/fixed_known_folders.h"
#include "platform/windows/windows_seed.h"

namespace tarvelix::platform {

std::expected<TestPlatform, std::string> make_test_platform(const std::filesystem::path& root) {
  const auto local_app_data = root / "local-app-data";
  const auto temp = root / "temp";
  const auto runtime = root / "runtime";
  for (const auto& folder : {local_app_data, temp, runtime}) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      return std::unexpected("creating " + folder.string() + " failed: " + error.message());
    }
  }
  auto file_system = open_sandbox_file_system({
      .root = root / "windows-drives",
      .temp_folder = "C:\\Users\\Technician\\AppData\\Local\\Temp",
  });
  if (!file_system) return std::unexpected(file_system.error());
  std::shared_ptr<FileSystem> files = *std::move(file_system);
  auto registry = std::make_shared<standin::RegistryStandin>();
  const Standins standins{
      .registry = registry,
      .service_manager = std::make_shared<standin::ServiceManagerStandin>(registry),
      .processes = std::make_shared<standin::ProcessesStandin>(),
      .wmi = std::make_shared<standin::WmiStandin>(),
      .device_nodes = std::make_shared<standin::DeviceNodesStandin>(),
      .windows = std::make_shared<standin::TopLevelWindowsStandin>(),
      .firewall = std::make_shared<standin::FirewallStandin>(),
      .driver_store = std::make_shared<standin::DriverStoreStandin>(files, std::string(windows_directory_path)),
      .ip_helper = std::make_shared<standin::IpHelperStandin>(),
      .device_setup = std::make_shared<standin::DeviceSetupStandin>(),
      .network_connections = std::make_shared<standin::NetworkConnectionsStandin>(),
      .device_events = std::make_shared<standin::DeviceEventsStandin>(),
      .tray = std::make_shared<standin::TrayStandin>(),
  };
  TestPlatform platform{
      Platform{
          .registry = standins.registry,
          .service_manager = standins.service_manager,
          .known_folders = make_fixed_known_folders(local_app_data, temp, runtime),
          .file_system = files,
          .processes = standins.processes,
          .dynamic_libraries = make_linux_dynamic_libraries(),
          .wmi = standins.wmi,
          .clock = make_system_clock(),
          .environment = make_process_environment(),
          .device_nodes = standins.device_nodes,
          .windows = standins.windows,
          .firewall = standins.firewall,
          .windows_directory = std::string(windows_directory_path),
          .driver_store = standins.driver_store,
          .restart_queue = std::make_shared<standin::RegistryRestartQueue>(registry),
          .ip_helper = standins.ip_helper,
          .device_setup = standins.device_setup,
          .network_connections = standins.network_connections,
          .netsh_program = std::string(netsh_program_path),
          .device_events = standins.device_events,
          .power = make_linux_power(root / "power_supply"),
          .locale = make_linux_locale(make_process_environment()),
          .pipes = make_unix_socket_pipes(runtime / "pipes"),
          .tray = standins.tray,
          .click_balloon = [tray = standins.tray](std::uint32_t icon_id) { (void)tray->click_balloon(icon_id); },
      },
      standins,
  };
  return platform;
}

std::shared_ptr<ManualClock> with_manual_clock(Platform& platform) {
  auto clock = std::make_shared<ManualClock>();
  platform.clock = clock;
  return clock;
}

}  // namespace tarvelix::platform

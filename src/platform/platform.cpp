#include "platform/platform.h"

#include <system_error>

#include "platform/linux/sandbox_file_system.h"
#include "platform/windows_seed.h"
#include "platform/standin/device_events_standin.h"
#include "platform/standin/device_nodes_standin.h"
#include "platform/standin/driver_store_standin.h"
#include "platform/standin/registry_restart_queue.h"
#include "platform/standin/device_setup_standin.h"
#include "platform/standin/network_connections_standin.h"
#include "platform/standin/top_level_windows_standin.h"
#include "platform/standin/tray_standin.h"
#include "platform/standin/firewall_standin.h"
#include "platform/standin/ip_helper_standin.h"
#include "platform/standin/processes_standin.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/service_manager_standin.h"
#include "platform/standin/wmi_standin.h"

namespace tarvelix::platform {

std::expected<Platform, std::string> make_test_platform(const std::filesystem::path& root) {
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
  auto registry = std::make_shared<standin::RegistryStandin>();
  std::shared_ptr<FileSystem> files = *std::move(file_system);
  return Platform{
      .registry = registry,
      .service_manager = std::make_shared<standin::ServiceManagerStandin>(registry),
      .known_folders = make_fixed_known_folders(local_app_data, temp, runtime),
      .file_system = files,
      .processes = std::make_shared<standin::ProcessesStandin>(),
      .dynamic_libraries = make_linux_dynamic_libraries(),
      .wmi = std::make_shared<standin::WmiStandin>(),
      .clock = make_system_clock(),
      .environment = make_linux_environment(),
      .device_nodes = std::make_shared<standin::DeviceNodesStandin>(),
      .windows = std::make_shared<standin::TopLevelWindowsStandin>(),
      .firewall = std::make_shared<standin::FirewallStandin>(),
      .windows_directory = std::string(windows_directory_path),
      .driver_store = std::make_shared<standin::DriverStoreStandin>(files, std::string(windows_directory_path)),
      .restart_queue = std::make_shared<standin::RegistryRestartQueue>(registry),
      .ip_helper = std::make_shared<standin::IpHelperStandin>(),
      .device_setup = std::make_shared<standin::DeviceSetupStandin>(),
      .network_connections = std::make_shared<standin::NetworkConnectionsStandin>(),
      .netsh_program = std::string(netsh_program_path),
      .device_events = std::make_shared<standin::DeviceEventsStandin>(),
      .power = make_linux_power(root / "power_supply"),
      .locale = make_linux_locale(make_linux_environment()),
      .pipes = make_unix_socket_pipes(runtime / "pipes"),
      .tray = std::make_shared<standin::TrayStandin>(),
  };
}

std::shared_ptr<ManualClock> with_manual_clock(Platform& platform) {
  auto clock = std::make_shared<ManualClock>();
  platform.clock = clock;
  return clock;
}

}  // namespace tarvelix::platform

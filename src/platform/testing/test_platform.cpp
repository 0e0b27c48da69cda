#include "platform/testing/test_platform.h"

#include <cstdint>
#include <functional>
#include <system_error>

#include "platform/linux/linux_dynamic_libraries.h"
#include "platform/linux/linux_locale.h"
#include "platform/linux/linux_power.h"
#include "platform/linux/sandbox_file_system.h"
#include "platform/linux/unix_socket_pipes.h"
#include "platform/standin/device_events_standin.h"
#include "platform/standin/device_nodes_standin.h"
#include "platform/standin/device_setup_standin.h"
#include "platform/standin/driver_store_standin.h"
#include "platform/standin/firewall_standin.h"
#include "platform/standin/ip_helper_standin.h"
#include "platform/standin/network_connections_standin.h"
#include "platform/standin/processes_standin.h"
#include "platform/standin/registry_restart_queue.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/service_manager_standin.h"
#include "platform/standin/top_level_windows_standin.h"
#include "platform/standin/tray_standin.h"
#include "platform/standin/wmi_standin.h"
#include "platform/testing/fixed_known_folders.h"
#include "platform/windows/windows_seed.h"

namespace tarvelix::platform {
namespace {

// Puts `object` in `facility`, and in `typed` when it is a stand-in of that type.
template <class Standin, class Facility>
void put_facility(std::shared_ptr<Facility>& facility, std::shared_ptr<Standin>& typed,
                  std::shared_ptr<Facility> object) {
  typed = std::dynamic_pointer_cast<Standin>(object);
  facility = std::move(object);
}

std::function<void(std::uint32_t)> balloon_clicks_to(std::shared_ptr<standin::TrayStandin> tray) {
  if (!tray) return {};
  return [tray = std::move(tray)](std::uint32_t icon_id) { (void)tray->click_balloon(icon_id); };
}

}  // namespace

TestPlatform::TestPlatform(Platform facilities, Standins standins)
    : Platform(std::move(facilities)), standins_(std::move(standins)) {}

void TestPlatform::replace(std::shared_ptr<Registry> facility) {
  put_facility(registry, standins_.registry, std::move(facility));
}
void TestPlatform::replace(std::shared_ptr<ServiceManager> facility) {
  put_facility(service_manager, standins_.service_manager, std::move(facility));
}
void TestPlatform::replace(std::shared_ptr<FileSystem> facility) { file_system = std::move(facility); }
void TestPlatform::replace(std::shared_ptr<Processes> facility) {
  put_facility(processes, standins_.processes, std::move(facility));
}
void TestPlatform::replace(std::shared_ptr<Wmi> facility) { put_facility(wmi, standins_.wmi, std::move(facility)); }
void TestPlatform::replace(std::shared_ptr<DeviceNodes> facility) {
  put_facility(device_nodes, standins_.device_nodes, std::move(facility));
}
void TestPlatform::replace(std::shared_ptr<Firewall> facility) {
  put_facility(firewall, standins_.firewall, std::move(facility));
}
void TestPlatform::replace(std::shared_ptr<DriverStore> facility) {
  put_facility(driver_store, standins_.driver_store, std::move(facility));
}
void TestPlatform::replace(std::shared_ptr<IpHelper> facility) {
  put_facility(ip_helper, standins_.ip_helper, std::move(facility));
}
void TestPlatform::replace(std::shared_ptr<DeviceSetup> facility) {
  put_facility(device_setup, standins_.device_setup, std::move(facility));
}
void TestPlatform::replace(std::shared_ptr<NetworkConnections> facility) {
  put_facility(network_connections, standins_.network_connections, std::move(facility));
}
void TestPlatform::replace(std::shared_ptr<DeviceEvents> facility) {
  put_facility(device_events, standins_.device_events, std::move(facility));
}
void TestPlatform::replace(std::shared_ptr<Tray> facility) {
  put_facility(tray, standins_.tray, std::move(facility));
  click_balloon = balloon_clicks_to(standins_.tray);
}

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
  return TestPlatform{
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
          .click_balloon = balloon_clicks_to(standins.tray),
      },
      standins,
  };
}

std::shared_ptr<ManualClock> with_manual_clock(Platform& platform) {
  auto clock = std::make_shared<ManualClock>();
  platform.clock = clock;
  return clock;
}

}  // namespace tarvelix::platform

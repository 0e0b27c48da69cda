#include "platform/testing/test_platform.h"

#include <system_error>

#include "platform/linux/platform_composition.h"
#include "platform/linux/sandbox_file_system.h"
#include "platform/standin/device_events_standin.h"
#include "platform/standin/device_nodes_standin.h"
#include "platform/standin/device_setup_standin.h"
#include "platform/standin/driver_store_standin.h"
#include "platform/standin/firewall_standin.h"
#include "platform/standin/ip_helper_standin.h"
#include "platform/standin/machine_file.h"
#include "platform/standin/machine_standins.h"
#include "platform/standin/network_connections_standin.h"
#include "platform/standin/processes_standin.h"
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

// The stand-ins that a machine file keeps, opened as the running host opens them.
std::expected<Standins, std::string> open_machine_standins(const std::filesystem::path& path,
                                                           std::chrono::milliseconds lock_wait,
                                                           const std::shared_ptr<FileSystem>& files) {
  auto file = standin::MachineFile::open(path, file_version, lock_wait);
  if (!file) return std::unexpected(file.error());
  auto machine = standin::open_machine_standins(*std::move(file), files);
  if (!machine) return std::unexpected(machine.error());
  // Only the five kept facilities are named; the other members keep their defaults until
  // make_test_platform() fills them.
  return Standins{
      .registry = std::move(machine->registry),
      .service_manager = std::move(machine->service_manager),
      .device_nodes = std::move(machine->device_nodes),
      .firewall = std::move(machine->firewall),
      .driver_store = std::move(machine->driver_store),
  };
}

// The same stand-ins without entries, in memory.
Standins empty_machine_standins(const std::shared_ptr<FileSystem>& files) {
  auto registry = std::make_shared<standin::RegistryStandin>();
  return {
      .registry = registry,
      .service_manager = std::make_shared<standin::ServiceManagerStandin>(registry),
      .device_nodes = std::make_shared<standin::DeviceNodesStandin>(),
      .firewall = std::make_shared<standin::FirewallStandin>(),
      .driver_store = std::make_shared<standin::DriverStoreStandin>(files, std::string(windows_directory_path)),
  };
}

}  // namespace

// The two arguments must belong together: `standins` should hold the objects that `facilities` was
// composed from, since nothing here checks it.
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
  // Must follow put_facility(), which sets standins_.tray. A tray of another type leaves that
  // null, and click_balloon is then cleared too, so no click goes to the replaced tray.
  click_balloon = standins_.tray ? balloon_clicks_to(standins_.tray) : nullptr;
}

// Only the three folders in the loop below are created here; windows-drives, power_supply and
// runtime/pipes are just passed on as paths. A failure in a later step leaves the created folders
// in place.
std::expected<TestPlatform, std::string> make_test_platform(const std::filesystem::path& root,
                                                            const TestPlatformOptions& options) {
  const auto local_app_data = root / "local-app-data";
  const auto temp = root / "temp";
  const auto runtime = root / "runtime";
  for (const auto& folder : {local_app_data, temp, runtime}) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The error code decides, not the return value: create_directories() also returns false for a
    // folder that already exists, which is fine here and lets a root be used again.
    if (error) {
      return std::unexpected("creating " + folder.string() + " failed: " + error.message());
    }
  }
  SandboxFileSystemSettings file_settings{
      .root = root / "windows-drives",
      .temp_folder = "C:\\Users\\Technician\\AppData\\Local\\Temp",
  };
  // Without the option, the default in SandboxFileSystemSettings stands.
  if (options.update_lock_wait) file_settings.update_lock_wait = *options.update_lock_wait;
  auto file_system = open_sandbox_file_system(file_settings);
  if (!file_system) return std::unexpected(file_system.error());
  std::shared_ptr<FileSystem> files = *std::move(file_system);
  auto machine = options.machine_file
                     ? open_machine_standins(*options.machine_file, options.machine_file_lock_wait, files)
                     : empty_machine_standins(files);
  if (!machine) return std::unexpected(machine.error());
  Standins standins = *std::move(machine);
  const auto& real = options.real;
  // With real processes this pointer is left unset, and the same flag picks HostProcesses in the
  // leaves below; the two choices must agree. The network group follows the same pattern.
  if (!real.processes) standins.processes = std::make_shared<standin::ProcessesStandin>();
  if (!real.network) {
    standins.wmi = std::make_shared<standin::WmiStandin>();
    standins.ip_helper = std::make_shared<standin::IpHelperStandin>();
    standins.device_setup = std::make_shared<standin::DeviceSetupStandin>();
    standins.network_connections = std::make_shared<standin::NetworkConnectionsStandin>();
  }
  standins.windows = std::make_shared<standin::TopLevelWindowsStandin>();
  standins.device_events = std::make_shared<standin::DeviceEventsStandin>();
  standins.tray = std::make_shared<standin::TrayStandin>();
  using ProcessesLeaf = decltype(PlatformLeaves::processes);
  using NetworkLeaf = decltype(PlatformLeaves::network);
  // The two conditional members name their leaf type in each branch because the alternatives, such
  // as HostProcesses and a shared pointer, have no common type of their own. The environment comes
  // from make_process_environment(), so variables are not seeded here.
  PlatformLeaves leaves{
      .registry = standins.registry,
      .service_manager = standins.service_manager,
      .known_folders = make_fixed_known_folders(local_app_data, temp, runtime),
      .file_system = files,
      .environment = make_process_environment(),
      .processes = real.processes ? ProcessesLeaf{HostProcesses{}} : ProcessesLeaf{standins.processes},
      .network = real.network ? NetworkLeaf{LinuxNetwork{.adapters = *real.network}}
                              : NetworkLeaf{NetworkFacilities{.wmi = standins.wmi,
                                                              .ip_helper = standins.ip_helper,
                                                              .device_setup = standins.device_setup,
                                                              .network_connections = standins.network_connections}},
      .device_nodes = standins.device_nodes,
      .windows = standins.windows,
      .firewall = standins.firewall,
      .driver_store = standins.driver_store,
      .device_events = standins.device_events,
      .power_supplies = root / "power_supply",
      .pipe_folder = runtime / "pipes",
      .tray = standins.tray,
  };
  // The leaves took copies of the shared pointers, so moving `standins` afterwards still leaves
  // both sides pointing at the same objects.
  return TestPlatform{compose_platform(std::move(leaves)), std::move(standins)};
}

// Swaps only the pointer in `platform`, so call it before building anything that copies
// platform.clock. The returned pointer is the same clock, for the test to advance.
std::shared_ptr<ManualClock> with_manual_clock(Platform& platform) {
  auto clock = std::make_shared<ManualClock>();
  platform.clock = clock;
  return clock;
}

}  // namespace tarvelix::platform

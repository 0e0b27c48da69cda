#pragma once
// The platform of a test: in-memory stand-ins of the Windows facilities, the
// host's real facilities where a test can use them as they are, and each
// stand-in also by its own type, so that a test seeds and reads it without a
// cast.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/linux/linux_adapters.h"
#include "platform/platform.h"
#include "platform/standin/machine_file.h"
#include "platform/testing/manual_clock.h"

namespace tarvelix::platform {

// A test includes the header of each stand-in it seeds or reads.
namespace standin {
class DeviceEventsStandin;
class DeviceNodesStandin;
class DeviceSetupStandin;
class DriverStoreStandin;
class FirewallStandin;
class IpHelperStandin;
class NetworkConnectionsStandin;
class ProcessesStandin;
class RegistryStandin;
class ServiceManagerStandin;
class TopLevelWindowsStandin;
class TrayStandin;
class WmiStandin;
}  // namespace standin

// This machine's own facilities that a test platform has in place of
// stand-ins, made as the running host makes them (platform_composition.h).
struct RealFacilities {
  // This machine's processes, their programs started from their Windows
  // paths in the sandbox.
  bool processes = false;
  // This Linux machine's network, the adapters' GUIDs from this source: WMI,
  // IP Helper, SetupAPI devices and the network list, with the network class
  // key and the TCP/IP interface keys laid over the registry.
  std::optional<LinuxAdapterSource> network{};
};

struct TestPlatformOptions {
  // The registry, service manager, device tree, firewall and driver store
  // stand-ins kept in this machine file, the restart queue in that registry.
  std::optional<std::filesystem::path> machine_file{};
  // How long a change waits for another program to let go of that file.
  std::chrono::milliseconds machine_file_lock_wait = standin::MachineFile::kLockWait;
  RealFacilities real{};
  // The file system's bound on waiting for a file's update lock; unset: its own.
  std::optional<std::chrono::milliseconds> update_lock_wait{};
};

// The stand-ins that a test platform's members are; null where the platform
// has a real facility.
struct Standins {
  std::shared_ptr<standin::RegistryStandin> registry{};
  std::shared_ptr<standin::ServiceManagerStandin> service_manager{};
  std::shared_ptr<standin::ProcessesStandin> processes{};
  std::shared_ptr<standin::WmiStandin> wmi{};
  std::shared_ptr<standin::DeviceNodesStandin> device_nodes{};
  std::shared_ptr<standin::TopLevelWindowsStandin> windows{};
  std::shared_ptr<standin::FirewallStandin> firewall{};
  std::shared_ptr<standin::DriverStoreStandin> driver_store{};
  std::shared_ptr<standin::IpHelperStandin> ip_helper{};
  std::shared_ptr<standin::DeviceSetupStandin> device_setup{};
  std::shared_ptr<standin::NetworkConnectionsStandin> network_connections{};
  std::shared_ptr<standin::DeviceEventsStandin> device_events{};
  std::shared_ptr<standin::TrayStandin> tray{};
};

// A Platform made of stand-ins and the real facilities below. A test changes
// a facility that has a stand-in, and the file system, only through replace()
// or wrap(), so that standins() always holds the stand-in that the facility
// is or forwards to and never one the host no longer reaches.
class TestPlatform : public Platform {
 public:
  TestPlatform(Platform facilities, Standins standins);

  const Standins& standins() const { return standins_; }

  // Puts `facility` in place of the one of its interface. When it is a
  // stand-in, it is the typed one from now on; anything else (a real
  // implementation, a double of the test's own) leaves no typed stand-in.
  // Stand-ins made over another facility stay over the one they were made
  // with: the service manager and restart queue over the registry, the driver
  // store over the file system.
  void replace(std::shared_ptr<Registry> facility);
  void replace(std::shared_ptr<ServiceManager> facility);
  void replace(std::shared_ptr<FileSystem> facility);
  void replace(std::shared_ptr<Processes> facility);
  void replace(std::shared_ptr<Wmi> facility);
  void replace(std::shared_ptr<DeviceNodes> facility);
  void replace(std::shared_ptr<Firewall> facility);
  void replace(std::shared_ptr<DriverStore> facility);
  void replace(std::shared_ptr<IpHelper> facility);
  void replace(std::shared_ptr<DeviceSetup> facility);
  void replace(std::shared_ptr<NetworkConnections> facility);
  void replace(std::shared_ptr<DeviceEvents> facility);
  // Balloon clicks then reach the new tray when it is a stand-in; another one
  // takes its clicks itself.
  void replace(std::shared_ptr<Tray> facility);

  // Puts `wrapper`, which forwards to the facility it takes the place of (a
  // failing, refusing or watching double, an overlay), in that place; the
  // typed stand-in stays the one below it.
  template <class Facility>
  void wrap(std::shared_ptr<Facility> Platform::*facility, std::type_identity_t<std::shared_ptr<Facility>> wrapper) {
    this->*facility = std::move(wrapper);
  }

 private:
  Standins standins_;
};

// The running host's composition (platform_composition.h) over these
// leaves: folders "local-app-data", "temp" and "runtime" created under
// `root`, an empty registry and service manager, the Windows drives in a
// sandbox at `root`/windows-drives (temp folder
// C:\Users\Technician\AppData\Local\Temp), processes with Windows' own two and
// no programs (netsh at its Windows path), a WMI without classes, the host's
// environment, which a test replaces when it seeds variables
// (make_memory_environment), a device tree, firewall, desktop and driver
// store without entries, an IP Helper without adapters, addresses or routes,
// SetupAPI and network lists without devices or networks, device events that
// deliver only what a test pushes, the power supplies listed in
// `root`/power_supply (none until a test makes that folder: mains power),
// named pipes as Unix sockets in `root`/runtime/pipes and a notification
// area; `options` puts a machine file's stand-ins or this machine's own
// facilities in place of some. Over them the composition gives the real
// dynamic loader, the host's clocks, which a test replaces when it moves
// time (with_manual_clock), the host's time locale, the restart queue in the
// registry and balloon clicks through click_balloon.
std::expected<TestPlatform, std::string> make_test_platform(const std::filesystem::path& root,
                                                            const TestPlatformOptions& options = {});

// Replaces the platform's clock by a new manual one and returns that.
std::shared_ptr<ManualClock> with_manual_clock(Platform& platform);

}  // namespace tarvelix::platform

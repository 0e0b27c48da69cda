#pragma once
// The platform of a test: in-memory stand-ins of the Windows facilities, the
// host's real facilities where a test can use them as they are, and each
// stand-in also by its own type, so that a test seeds and reads it without a
// cast. A test that puts another object in a Platform member (a failing
// wrapper, a manual clock) leaves the typed stand-in as it was made.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/platform.h"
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

// The stand-ins that a test platform's members are.
struct Standins {
  std::shared_ptr<standin::RegistryStandin> registry;
  std::shared_ptr<standin::ServiceManagerStandin> service_manager;
  std::shared_ptr<standin::ProcessesStandin> processes;
  std::shared_ptr<standin::WmiStandin> wmi;
  std::shared_ptr<standin::DeviceNodesStandin> device_nodes;
  std::shared_ptr<standin::TopLevelWindowsStandin> windows;
  std::shared_ptr<standin::FirewallStandin> firewall;
  std::shared_ptr<standin::DriverStoreStandin> driver_store;
  std::shared_ptr<standin::IpHelperStandin> ip_helper;
  std::shared_ptr<standin::DeviceSetupStandin> device_setup;
  std::shared_ptr<standin::NetworkConnectionsStandin> network_connections;
  std::shared_ptr<standin::DeviceEventsStandin> device_events;
  std::shared_ptr<standin::TrayStandin> tray;
};

// A Platform made of `standins` and the real facilities below.
struct TestPlatform : Platform {
  Standins standins;
};

// Folders "local-app-data", "temp" and "runtime" created under `root`, an
// empty registry and service manager, the Windows drives in a sandbox at
// `root`/windows-drives (temp folder C:\Users\Technician\AppData\Local\Temp),
// processes with Windows' own two and no programs (netsh at its Windows
// path), the real dynamic loader, a WMI without classes, the host's clocks
// and environment, which a test replaces when it moves time
// (with_manual_clock) or seeds variables (make_memory_environment), a device
// tree, firewall, desktop and driver store without entries, the restart
// queue in the registry, an IP Helper without adapters, addresses or routes,
// SetupAPI and network lists without devices or networks, device events that
// deliver only what a test pushes, the power supplies listed in
// `root`/power_supply (none until a test makes that folder: mains power), the
// host's time locale, named pipes as Unix sockets in `root`/runtime/pipes,
// and a notification area whose balloon clicks come through click_balloon.
std::expected<TestPlatform, std::string> make_test_platform(const std::filesystem::path& root);

// Replaces the platform's clock by a new manual one and returns that.
std::shared_ptr<ManualClock> with_manual_clock(Platform& platform);

}  // namespace tarvelix::platform

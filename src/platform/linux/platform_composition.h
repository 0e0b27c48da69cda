#pragma once
// How every platform on Linux is put together, the running host's and a
// test's alike: its leaves, the facilities that stand on their own (the
// host's real ones or stand-ins), and over them the one set of wrappers, so
// that the two differ only in their leaves. A wrapper that needs a facility
// besides the one it wraps holds it by reference, kept alive by the
// composition for as long as the wrapper lives.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

#include "platform/linux/linux_adapters.h"
#include "platform/platform.h"
#include "platform/standin/device_nodes_standin.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/top_level_windows_standin.h"
#include "platform/standin/tray_standin.h"

namespace tarvelix::platform {

// This machine's processes (/proc, pidfds, child processes), their programs
// started from their Windows paths on the platform's Windows drives.
struct HostProcesses {};

// This Linux machine's network as Windows shows it, the adapters' GUIDs
// derived from `adapters`' machine id: the WMI classes Linux answers (their
// Plug and Play devices from the device nodes), IP Helper, the interfaces as
// SetupAPI devices and the network list, with the network class key and the
// TCP/IP interface keys laid over the registry.
struct LinuxNetwork {
  LinuxAdapterSource adapters;
};

// The facilities of a network; as a leaf, stand-ins of what LinuxNetwork
// gives, the registry as it is.
struct NetworkFacilities {
  std::shared_ptr<Wmi> wmi;
  std::shared_ptr<IpHelper> ip_helper;
  std::shared_ptr<DeviceSetup> device_setup;
  std::shared_ptr<NetworkConnections> network_connections;
};

// What a platform is made of: the running host gives its real facilities
// and the stand-ins kept in its machine file, a test its stand-ins.
struct PlatformLeaves {
  std::shared_ptr<standin::RegistryStandin> registry;
  // Over `registry`.
  std::shared_ptr<ServiceManager> service_manager;
  std::shared_ptr<KnownFolders> known_folders;
  // The Windows drives.
  std::shared_ptr<FileSystem> file_system;
  std::shared_ptr<Environment> environment;
  // This machine's, or a stand-in, as it is.
  std::variant<HostProcesses, std::shared_ptr<Processes>> processes;
  // This machine's, or stand-ins.
  std::variant<LinuxNetwork, NetworkFacilities> network;
  std::shared_ptr<standin::DeviceNodesStandin> device_nodes;
  std::shared_ptr<standin::TopLevelWindowsStandin> windows;
  std::shared_ptr<Firewall> firewall;
  // Over `file_system`.
  std::shared_ptr<DriverStore> driver_store;
  std::shared_ptr<DeviceEvents> device_events;
  // The folder that lists the power supplies, as /sys/class/power_supply.
  std::filesystem::path power_supplies;
  // Where the named pipes' Unix sockets are.
  std::filesystem::path pipe_folder;
  std::shared_ptr<standin::TrayStandin> tray;
};

// The platform of `leaves`: the registry with the network's keys laid over
// it, processes that start programs from their Windows paths, the restart
// queue in the registry, the balloon clicks to the tray, and the facilities
// every platform shares (the dynamic loader, the system clocks, the time
// locale of the environment, C:\Windows and its netsh.exe).
Platform compose_platform(PlatformLeaves leaves);

// What takes the user's balloon clicks for a notification area that is a
// stand-in, whose clicks do not come from a desktop.
std::function<void(std::uint32_t icon_id)> balloon_clicks_to(std::shared_ptr<standin::TrayStandin> tray);

}  // namespace tarvelix::platform

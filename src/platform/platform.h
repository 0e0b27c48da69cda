#pragma once
// The operating-system facilities that the rest of the program uses, one
// object per facility, handed to the code that needs them.
//
// Which files go where:
// - files at Windows paths, the ones a Windows host would touch (the hosts
//   file, driver and installation files, archive sources and destinations,
//   the VPN client's configuration file, paths the user names), go through
//   `file_system`, which applies Windows' path rules and error codes;
// - the host's own data (the SQLite store, the web cache, the early log, the
//   machine file) stays on std::filesystem under `known_folders`.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/device_events.h"
#include "platform/device_nodes.h"
#include "platform/driver_store.h"
#include "platform/device_setup.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/firewall.h"
#include "platform/ip_helper.h"
#include "platform/known_folders.h"
#include "platform/locale.h"
#include "platform/manual_clock.h"
#include "platform/network_connections.h"
#include "platform/pipes.h"
#include "platform/power.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/restart_queue.h"
#include "platform/service_manager.h"
#include "platform/top_level_windows.h"
#include "platform/tray.h"
#include "platform/wmi.h"

namespace tarvelix::platform {

struct Platform {
  std::shared_ptr<Registry> registry;
  // Keeps its services' keys in `registry`.
  std::shared_ptr<ServiceManager> service_manager;
  std::shared_ptr<KnownFolders> known_folders;
  std::shared_ptr<FileSystem> file_system;
  std::shared_ptr<Processes> processes;
  std::shared_ptr<DynamicLibraries> dynamic_libraries;
  std::shared_ptr<Wmi> wmi;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Environment> environment;
  std::shared_ptr<DeviceNodes> device_nodes;
  std::shared_ptr<TopLevelWindows> windows;
  std::shared_ptr<Firewall> firewall;
  // What GetWindowsDirectoryW answers; empty when it fails.
  std::string windows_directory;
  // Deletes the driver store's INF files through `file_system`.
  std::shared_ptr<DriverStore> driver_store;
  // Keeps its queue in `registry`.
  std::shared_ptr<RestartQueue> restart_queue;
  std::shared_ptr<IpHelper> ip_helper;
  std::shared_ptr<DeviceSetup> device_setup;
  std::shared_ptr<NetworkConnections> network_connections;
  // The IP Helper library (iphlpapi.dll in the system folder on Windows) by
  // absolute path, so that no search path decides which file is loaded;
  // empty where there is none, as on Linux and in the test platform.
  std::filesystem::path ip_helper_library{};
  // netsh by absolute Windows path (netsh.exe in the system folder), so that
  // no search path decides which program runs. Empty where there is none.
  std::string netsh_program{};
  // Device arrivals, removals and device-tree changes.
  std::shared_ptr<DeviceEvents> device_events{};
  std::shared_ptr<Power> power;
  std::shared_ptr<Locale> locale{};
  // Named pipes; on Linux Unix sockets in a folder of our own user's.
  std::shared_ptr<Pipes> pipes{};
  // The notification area and what its icons need of their windows.
  std::shared_ptr<Tray> tray{};
};

struct HostPlatformSettings {
  // Names the app's folder under the local application data folder.
  std::string app_identifier;
  std::filesystem::path machine_id_file = "/etc/machine-id";
  // The Windows drives; empty: <local app data>/<app identifier>/windows-drives.
  std::filesystem::path windows_drives = {};
  // The Windows path of the user's temp folder (C:\Users\<user>\AppData\Local\Temp).
  std::string windows_temp_folder = {};  // empty: the environment's TEMP
};

// The running host: the user's folders, the stand-in registry and service
// manager kept in <local app data>/<app identifier>/machine.json, the Windows drives in the
// sandbox folder, this machine's processes (programs started from their
// Windows paths in the sandbox, netsh from the system folder's netsh.exe) and its dynamic loader, the WMI classes that Linux answers for real, the system
// clocks, the process environment, the stand-in device tree, firewall
// rules and driver store kept in the same machine file, a stand-in desktop
// without windows, the restart queue in the stand-in registry, this
// machine's network interfaces and routes as Windows adapters (IP Helper,
// WMI, SetupAPI network devices, the network class key and the TCP/IP
// interface keys laid over the registry from the kernel's state, the network
// list and connection objects) with GUIDs derived from its machine id, and
// the kernel's device uevents, its power supplies in /sys/class/power_supply,
// named pipes as Unix sockets in <runtime folder>/<app identifier>/pipes
// (without a runtime folder, <local app data>/<app identifier>/run/pipes),
// and a stand-in notification area.
std::expected<Platform, std::string> make_host_platform(const HostPlatformSettings& settings);

// For tests: folders "local-app-data", "temp" and "runtime" created under
// `root`, an empty in-memory stand-in registry and service manager, the Windows drives in a
// sandbox at `root`/windows-drives (temp folder
// C:\Users\Technician\AppData\Local\Temp), stand-in processes (Windows' own
// two, no programs; netsh at its Windows path), the real dynamic loader, a stand-in WMI without classes,
// the host's clocks and environment, which a test replaces when it moves
// time (with_manual_clock) or seeds variables (make_memory_environment), and
// a stand-in device tree without devices, a stand-in firewall without rules,
// a stand-in desktop without windows, a stand-in driver store without
// packages, the restart queue in the stand-in registry, a stand-in IP Helper
// without adapters, addresses or routes, stand-in SetupAPI and network lists
// without devices or networks, stand-in device events that deliver only
// what a test pushes, the power supplies listed in `root`/power_supply
// (none until a test makes that folder: mains power), the host's time locale,
// named pipes as Unix sockets in `root`/runtime/pipes, and a stand-in
// notification area.
std::expected<Platform, std::string> make_test_platform(const std::filesystem::path& root);

// Replaces the platform's clock by a new manual one and returns that.
std::shared_ptr<ManualClock> with_manual_clock(Platform& platform);

}  // namespace tarvelix::platform

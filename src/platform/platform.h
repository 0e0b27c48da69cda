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

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/device_events.h"
#include "platform/device_nodes.h"
#include "platform/device_setup.h"
#include "platform/driver_store.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/firewall.h"
#include "platform/ip_helper.h"
#include "platform/known_folders.h"
#include "platform/network_connections.h"
#include "platform/pipes.h"
#include "platform/power.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/restart_queue.h"
#include "platform/service_manager.h"
#include "platform/top_level_windows.h"
#include "platform/tray.h"
#include "platform/user_locale.h"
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
  // Takes the user's click on the balloon of the icon with this id where the
  // desktop does not deliver it to the tray itself (on Linux, whose
  // notification area is a stand-in, the shell's input reports clicks);
  // empty where it does.
  std::function<void(std::uint32_t icon_id)> click_balloon{};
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

// The running host. Each facility is the real one where Linux has the same
// thing, else a stand-in, kept in <local app data>/<app identifier>/machine.json
// where it holds state:
//
//   facility             on Linux
//   registry             stand-in (machine file); the network class key and the
//                        TCP/IP interface keys laid over it from the kernel's state
//   service_manager      stand-in (machine file), its services' keys in `registry`
//   known_folders        real: the user's XDG folders
//   file_system          real: the Windows drives in a sandbox folder
//   processes            real: /proc, pidfds, programs started from their Windows
//                        paths in the sandbox
//   dynamic_libraries    real: the dynamic loader
//   wmi                  real: the classes Linux answers (adapters, routes, the
//                        operating system), Plug and Play devices from `device_nodes`
//   clock, environment   real: the system clocks, the process environment
//   device_nodes         stand-in (machine file)
//   windows              stand-in: a desktop without windows
//   firewall             stand-in (machine file)
//   driver_store         stand-in (machine file), its INF files in `file_system`
//   restart_queue        stand-in, in `registry`
//   ip_helper            real: this machine's network interfaces and routes
//   device_setup         real: the network interfaces as SetupAPI devices
//   network_connections  real: the network list and connection objects
//   device_events        real: the kernel's device uevents
//   power                real: /sys/class/power_supply
//   locale               real: the time locale of the environment
//   pipes                real: Unix sockets in <runtime folder>/<app identifier>/pipes
//                        (without a runtime folder, <local app data>/<app identifier>/run/pipes)
//   tray                 stand-in: a notification area whose balloon clicks come
//                        through `click_balloon`
//
// The adapters' GUIDs derive from the machine id; netsh is the system folder's
// netsh.exe.
std::expected<Platform, std::string> make_host_platform(const HostPlatformSettings& settings);

}  // namespace tarvelix::platform

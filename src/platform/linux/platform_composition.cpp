#include "platform/linux/platform_composition.h"

#include <utility>

#include "platform/linux/host_wmi.h"
#include "platform/linux/linux_device_setup.h"
#include "platform/linux/linux_dynamic_libraries.h"
#include "platform/linux/linux_ip_helper.h"
#include "platform/linux/linux_locale.h"
#include "platform/linux/linux_network_connections.h"
#include "platform/linux/linux_power.h"
#include "platform/linux/linux_processes.h"
#include "platform/linux/network_class_keys.h"
#include "platform/linux/tcpip_interfaces.h"
#include "platform/linux/unix_socket_pipes.h"
#include "platform/standin/registry_restart_queue.h"
#include "platform/windows/windows_program_paths.h"
#include "platform/windows/windows_seed.h"

namespace tarvelix::platform {
namespace {

// `wrapper`, which holds `facility` by reference, as one object that owns
// both, the facility outliving the wrapper.
template <class Wrapper, class Facility>
std::shared_ptr<Wrapper> owning(std::shared_ptr<Facility> facility, std::shared_ptr<Wrapper> wrapper) {
  struct Both {
    std::shared_ptr<Facility> facility;
    std::shared_ptr<Wrapper> wrapper;
  };
  auto* object = wrapper.get();
  return {std::make_shared<Both>(std::move(facility), std::move(wrapper)), object};
}

// The platform's processes, and what starts programs from their Windows paths.
struct ProcessesLeaf {
  const std::shared_ptr<FileSystem>& files;

  std::shared_ptr<Processes> operator()(HostProcesses) const {
    return owning(files, with_windows_program_paths(make_linux_processes(), *files));
  }
  std::shared_ptr<Processes> operator()(std::shared_ptr<Processes> processes) const { return processes; }
};

// The network's facilities, and the registry with their keys laid over it.
struct NetworkLeaf {
  std::shared_ptr<Registry> registry;
  std::shared_ptr<const standin::DeviceNodesStandin> device_nodes;

  std::pair<std::shared_ptr<Registry>, NetworkFacilities> operator()(const LinuxNetwork& network) const {
    const auto& adapters = network.adapters;
    return {overlay_tcpip_interfaces(with_linux_network_class_key(registry, adapters), adapters),
            {
                .wmi = make_host_wmi(adapters, device_nodes),
                .ip_helper = make_linux_ip_helper(adapters),
                .device_setup = make_linux_device_setup(adapters),
                .network_connections = make_linux_network_connections(adapters),
            }};
  }
  std::pair<std::shared_ptr<Registry>, NetworkFacilities> operator()(NetworkFacilities standins) const {
    return {registry, std::move(standins)};
  }
};

}  // namespace

std::function<void(std::uint32_t)> balloon_clicks_to(std::shared_ptr<standin::TrayStandin> tray) {
  return [tray = std::move(tray)](std::uint32_t icon_id) { (void)tray->click_balloon(icon_id); };
}

Platform compose_platform(PlatformLeaves leaves) {
  auto [registry, network] = std::visit(NetworkLeaf{leaves.registry, leaves.device_nodes}, std::move(leaves.network));
  return {
      .registry = std::move(registry),
      .service_manager = std::move(leaves.service_manager),
      .known_folders = std::move(leaves.known_folders),
      .file_system = leaves.file_system,
      .processes = std::visit(ProcessesLeaf{leaves.file_system}, std::move(leaves.processes)),
      .dynamic_libraries = make_linux_dynamic_libraries(),
      .wmi = std::move(network.wmi),
      .clock = make_system_clock(),
      .environment = leaves.environment,
      .device_nodes = std::move(leaves.device_nodes),
      .windows = std::move(leaves.windows),
      .firewall = std::move(leaves.firewall),
      .windows_directory = std::string(windows_directory_path),
      .driver_store = std::move(leaves.driver_store),
      .restart_queue = std::make_shared<standin::RegistryRestartQueue>(leaves.registry),
      .ip_helper = std::move(network.ip_helper),
      .device_setup = std::move(network.device_setup),
      .network_connections = std::move(network.network_connections),
      .netsh_program = std::string(netsh_program_path),
      .device_events = std::move(leaves.device_events),
      .power = make_linux_power(std::move(leaves.power_supplies)),
      .locale = make_linux_locale(leaves.environment),
      .pipes = make_unix_socket_pipes(std::move(leaves.pipe_folder)),
      .tray = leaves.tray,
      .click_balloon = balloon_clicks_to(leaves.tray),
  };
}

}  // namespace tarvelix::platform

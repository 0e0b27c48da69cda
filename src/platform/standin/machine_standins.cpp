#include "platform/standin/machine_standins.h"

#include <utility>

#include "platform/windows/windows_seed.h"

namespace tarvelix::platform::standin {

std::expected<MachineStandins, std::string> open_machine_standins(std::shared_ptr<MachineFile> file,
                                                                  std::shared_ptr<FileSystem> files) {
  auto registry = RegistryStandin::open(file);
  if (!registry) return std::unexpected(registry.error());
  auto service_manager = ServiceManagerStandin::open(file, *registry);
  if (!service_manager) return std::unexpected(service_manager.error());
  auto device_nodes = DeviceNodesStandin::open(file);
  if (!device_nodes) return std::unexpected(device_nodes.error());
  auto firewall = FirewallStandin::open(file);
  if (!firewall) return std::unexpected(firewall.error());
  // The last use of both pointers, so they are moved; the opens above pass copies of `file`
  // because it is still needed here.
  auto driver_store = DriverStoreStandin::open(std::move(file), std::move(files), std::string(windows_directory_path));
  if (!driver_store) return std::unexpected(driver_store.error());
  return MachineStandins{
      .registry = *std::move(registry),
      .service_manager = *std::move(service_manager),
      .device_nodes = *std::move(device_nodes),
      .firewall = *std::move(firewall),
      .driver_store = *std::move(driver_store),
  };
}

}  // namespace tarvelix::platform::standin

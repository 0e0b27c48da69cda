#pragma once
// The stand-ins that keep their model in a machine file, opened together on
// one file: the running host's and the tests' machines are made the same way.

#include <expected>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/standin/device_nodes_standin.h"
#include "platform/standin/driver_store_standin.h"
#include "platform/standin/firewall_standin.h"
#include "platform/standin/machine_file.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/service_manager_standin.h"

namespace tarvelix::platform::standin {

struct MachineStandins {
  std::shared_ptr<RegistryStandin> registry;
  std::shared_ptr<ServiceManagerStandin> service_manager;  // over `registry`
  std::shared_ptr<DeviceNodesStandin> device_nodes;
  std::shared_ptr<FirewallStandin> firewall;
  std::shared_ptr<DriverStoreStandin> driver_store;  // over `files`, in C:\Windows
};

// Fails with the text of the first section that does not read.
std::expected<MachineStandins, std::string> open_machine_standins(std::shared_ptr<MachineFile> file,
                                                                  std::shared_ptr<FileSystem> files);

}  // namespace tarvelix::platform::standin

#pragma once
// The registry, the service manager, the firewall and the device tree of one
// host on a machine file, with a machine file object of its own, as each run
// of the program has: tests of hosts sharing one file make two.

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/standin/device_nodes_standin.h"
#include "platform/standin/firewall_standin.h"
#include "platform/standin/machine_file.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/service_manager_standin.h"

namespace tarvelix::platform::standin {

inline RegistryKey service_key(const std::string& name) {
  return {RegistryHive::local_machine, "SYSTEM\\CurrentControlSet\\Services\\" + name};
}

// How long a model host waits for the lock unless a test of the bound says
// otherwise. Two hosts that make change after change in a tight loop take
// turns, but on a loaded machine a waiter may not run within the turn it
// was given and so wait past the host's own bound, and the tests of what
// two hosts keep are not about that bound.
inline constexpr std::chrono::milliseconds kPatientLockWait{60'000};

struct HostModel {
  explicit HostModel(const std::filesystem::path& path, MachineFile::VersionOf version_of = file_version,
                     std::chrono::milliseconds lock_wait = kPatientLockWait) {
    auto opened_file = MachineFile::open(path, version_of, lock_wait);
    EXPECT_TRUE(opened_file) << opened_file.error();
    file = *opened_file;
    auto opened_registry = RegistryStandin::open(file);
    EXPECT_TRUE(opened_registry) << opened_registry.error();
    registry = *opened_registry;
    auto opened_manager = ServiceManagerStandin::open(file, registry);
    EXPECT_TRUE(opened_manager) << opened_manager.error();
    manager = *opened_manager;
    auto opened_firewall = FirewallStandin::open(file);
    EXPECT_TRUE(opened_firewall) << opened_firewall.error();
    firewall = *opened_firewall;
    auto opened_devices = DeviceNodesStandin::open(file);
    EXPECT_TRUE(opened_devices) << opened_devices.error();
    devices = *opened_devices;
  }

  std::expected<void, WindowsError> create(const std::string& name) {
    auto connection = manager->connect(manager_access::create_service);
    if (!connection) return std::unexpected(connection.error());
    const ServiceConfig config{.service_type = service_types::own_process,
                               .start_type = service_start_types::automatic,
                               .error_control = service_error_normal,
                               .binary_path = "C:\\" + name + ".exe",
                               .display_name = name};
    auto created = (*connection)->create_service(name, config, service_access::all);
    if (!created) return std::unexpected(created.error());
    return {};
  }

  // What a query of the service's status answers (its state, or the error's
  // code), through a handle opened for it, as the page's query opens one.
  std::expected<std::uint32_t, WindowsError> state_of(const std::string& name) {
    auto connection = manager->connect(manager_access::connect);
    if (!connection) return std::unexpected(connection.error());
    auto service = (*connection)->open_service(name, service_access::query_status | service_access::query_config);
    if (!service) return std::unexpected(service.error());
    if (auto config = (*service)->query_config(); !config) return std::unexpected(config.error());
    auto status = (*service)->query_status();
    if (!status) return std::unexpected(status.error());
    return status->current_state;
  }

  // Deletes a stopped service: gone at once.
  std::expected<void, WindowsError> remove(const std::string& name) {
    auto connection = manager->connect(manager_access::connect);
    if (!connection) return std::unexpected(connection.error());
    auto service = (*connection)->open_service(name, service_access::remove);
    if (!service) return std::unexpected(service.error());
    return (*service)->remove();
  }

  std::shared_ptr<MachineFile> file;
  std::shared_ptr<RegistryStandin> registry;
  std::shared_ptr<ServiceManagerStandin> manager;
  std::shared_ptr<FirewallStandin> firewall;
  std::shared_ptr<DeviceNodesStandin> devices;
};

}  // namespace tarvelix::platform::standin

#pragma once
// The registry and the service manager of one host on a machine file, with a
// machine file object of its own, as each run of the program has: tests of
// hosts sharing one file make two.

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/standin/machine_file.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/service_manager_standin.h"

namespace tarvelix::platform::standin {

inline RegistryKey service_key(const std::string& name) {
  return {RegistryHive::local_machine, "SYSTEM\\CurrentControlSet\\Services\\" + name};
}

struct HostModel {
  explicit HostModel(const std::filesystem::path& path, MachineFile::VersionOf version_of = file_version) {
    auto file = MachineFile::open(path, version_of);
    EXPECT_TRUE(file) << file.error();
    auto opened_registry = RegistryStandin::open(*file);
    EXPECT_TRUE(opened_registry) << opened_registry.error();
    registry = *opened_registry;
    auto opened_manager = ServiceManagerStandin::open(*file, registry);
    EXPECT_TRUE(opened_manager) << opened_manager.error();
    manager = *opened_manager;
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

  // Deletes a stopped service: gone at once.
  std::expected<void, WindowsError> remove(const std::string& name) {
    auto connection = manager->connect(manager_access::connect);
    if (!connection) return std::unexpected(connection.error());
    auto service = (*connection)->open_service(name, service_access::remove);
    if (!service) return std::unexpected(service.error());
    return (*service)->remove();
  }

  std::shared_ptr<RegistryStandin> registry;
  std::shared_ptr<ServiceManagerStandin> manager;
};

}  // namespace tarvelix::platform::standin

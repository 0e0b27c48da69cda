#pragma once
// The stand-in service manager: an in-memory model of a Windows machine's
// services with Windows' rules and error codes (service_table.h). It keeps
// each service's key (service_registry_path) under HKEY_LOCAL_MACHINE in
// the registry it is given (Type, Start, ErrorControl,
// ImagePath, DisplayName, ObjectName, and DeleteFlag once marked), as
// Windows' service manager does, so that code reading those keys sees the
// services. A service's binary is only recorded, never run. Tests build one
// and seed it; one bound to a machine file keeps its database there, and
// every change is written to it. Safe to use from several threads.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/standin/machine_file.h"
#include "platform/standin/service_table.h"

namespace tarvelix::platform::standin {

class ServiceManagerStandin final : public ServiceManager {
 public:
  // No services, kept in memory only.
  explicit ServiceManagerStandin(std::shared_ptr<Registry> registry);

  // Loads the "services" section of `file` (none: no services). A change
  // that cannot be written to the file or the registry is undone and fails
  // with gen_failure (sharing_violation when another program keeps the
  // file), with the file's failure as the error's detail, or the
  // registry's error.
  static std::expected<std::shared_ptr<ServiceManagerStandin>, std::string> open(std::shared_ptr<MachineFile> file,
                                                                                 std::shared_ptr<Registry> registry);

  // Seeding, by the rules of ServiceTable::add; writes the service's key.
  std::expected<void, WindowsError> add_service(ServiceEntry entry);
  // The service as the database holds it now.
  std::optional<ServiceEntry> service(std::string_view name) const;

  // For tests only: `hook` runs after each accepted start of the service
  // `name` (an empty hook removes it), so that a test can run a real program
  // in the service's place. Never part of the machine file.
  void set_start_hook_for_test(std::string_view name, std::function<void()> hook);

  // The machine file's form of the content.
  core::Json to_json() const;

  std::expected<std::unique_ptr<ServiceManagerConnection>, WindowsError> connect(ServiceAccessMask access) override;

 private:
  struct State;
  class Connection;
  class Handle;

  explicit ServiceManagerStandin(std::shared_ptr<State> state);

  const std::shared_ptr<State> state_;
};

}  // namespace tarvelix::platform::standin

#include "native_system/registry_commands.h"

#include "native_system/registry_values.h"
#include "telemetry/native_worker.h"

namespace tarvelix::native_system {

std::expected<std::string, std::string> read_registry_value(std::string path, std::string value_name,
                                                            std::shared_ptr<platform::Platform> platform) {
  return telemetry::run_worker("read_registry_value", [path = std::move(path), value_name = std::move(value_name),
                                            registry = platform->registry] {
    return read_registry_string(*registry, path, value_name);
  });
}

std::expected<bool, std::string> delete_registry_value(std::string path, std::string value_name,
                                                       std::shared_ptr<platform::Platform> platform) {
  return telemetry::run_worker("delete_registry_value", [path = std::move(path), value_name = std::move(value_name),
                                              registry = platform->registry] {
    return delete_registry_value_in_hives(*registry, path, value_name);
  });
}

std::expected<void, std::string> native_registry_write_values(RegistryHive hive, std::string path,
                                                              std::vector<RegistryValue> values,
                                                              std::shared_ptr<platform::Platform> platform) {
  static constexpr std::string_view name = "native_registry_write_values";
  return telemetry::run_worker(name, [=, registry = platform->registry] {
    return telemetry::run_on_named_thread(name, [&] { return write_registry_values(*registry, hive, path, values); });
  });
}

}  // namespace tarvelix::native_system

#include "native_system/service_operations.h"
#include "native_system/service_status.h"

namespace tarvelix::native_system {

NativeCommandOutput query_service(platform::ServiceManager& manager, std::string_view name) {
  const auto status = query_service_status(manager, name);
  if (!status) return status.error();
  return NativeCommandOutput::success(service_status_text(name, *status));
}

std::map<std::string, NativeCommandOutput> query_services(platform::ServiceManager& manager,
                                                          const std::vector<std::string>& names) {
  std::map<std::string, NativeCommandOutput> answers;
  for (const auto& name : names) answers.insert_or_assign(name, query_service(manager, name));
  return answers;
}

NativeCommandOutput query_service_config(platform::ServiceManager& manager, std::string_view name) {
  auto service = open_native_service(manager, name, platform::service_access::query_config);
  if (!service) return std::move(service.error());
  const auto config = (*service)->query_config();
  if (!config) return service_call_failure("failed to query service config " + std::string(name), config.error());
  return NativeCommandOutput::success(service_config_text(name, *config));
}

}  // namespace tarvelix::native_system

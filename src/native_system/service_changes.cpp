#include "native_system/service_operations.h"
#include "native_system/service_status.h"

#include "core/unicode_space.h"

namespace tarvelix::native_system {
NativeCommandOutput stop_service(platform::ServiceManager& manager, std::string_view name) {
  auto service =
      open_native_service(manager, name, platform::service_access::stop | platform::service_access::query_status);
  if (!service) return std::move(service.error());
  // The status the request itself reports is not what the caller sees: a
  // fresh read right after it is.
  if (const auto stopped = (*service)->stop(); !stopped) {
    return service_call_failure("failed to stop service " + std::string(name), stopped.error());
  }
  const auto status = query_service_status(manager, name);
  if (!status) return status.error();
  return NativeCommandOutput::success(service_status_text(name, *status));
}

NativeCommandOutput create_service(platform::ServiceManager& manager, std::string_view name, std::string_view bin_path,
                                   std::string_view display_name) {
  // The trimmed forms only decide these checks; the manager gets the texts
  // as given, surrounding spaces included.
  if (core::trim_unicode(name).empty()) {
    return NativeCommandOutput::failure(platform::windows_errors::invalid_parameter, "service name is required");
  }
  if (core::trim_unicode(bin_path).empty()) {
    return NativeCommandOutput::failure(platform::windows_errors::invalid_parameter, "service binPath is required");
  }
  auto connection = open_service_manager(manager, platform::manager_access::create_service);
  if (!connection) return std::move(connection.error());
  const platform::ServiceConfig config{
      .service_type = platform::service_types::own_process,
      .start_type = platform::service_start_types::automatic,
      .error_control = platform::service_error_normal,
      .binary_path = std::string(bin_path),
      .display_name = std::string(display_name),
  };
  const auto created = (*connection)->create_service(name, config, platform::service_access::all);
  if (!created) return service_call_failure("failed to create service " + std::string(name), created.error());
  return NativeCommandOutput::success("[SC] CreateService SUCCESS name=" + std::string(name) + "\r\n");
}

NativeCommandOutput delete_service(platform::ServiceManager& manager, std::string_view name) {
  auto service = open_native_service(manager, name, platform::service_access::remove);
  if (!service) return std::move(service.error());
  if (const auto removed = (*service)->remove(); !removed) {
    return service_call_failure("failed to delete service " + std::string(name), removed.error());
  }
  return NativeCommandOutput::success("[SC] DeleteService SUCCESS name=" + std::string(name) + "\r\n");
}

}  // namespace tarvelix::native_system

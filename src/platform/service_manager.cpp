#include "platform/service_manager.h"

namespace tarvelix::platform {

std::string service_registry_path(std::string_view name) {
  return "SYSTEM\\CurrentControlSet\\Services\\" + std::string(name);
}

}  // namespace tarvelix::platform

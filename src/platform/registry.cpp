#include "platform/registry.h"

namespace tarvelix::platform {

std::string_view registry_hive_name(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::local_machine: return "HKEY_LOCAL_MACHINE";
    case RegistryHive::current_user: return "HKEY_CURRENT_USER";
  }
  return "";
}

}  // namespace tarvelix::platform

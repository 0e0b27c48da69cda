#pragma once
// The registry value commands as the page calls them: reading and deleting
// on a blocking-pool worker, writing further on a thread of its own.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "native_system/arguments.h"
#include "platform/platform.h"

namespace tarvelix::native_system {

std::expected<std::string, std::string> read_registry_value(std::string path, std::string value_name,
                                                            std::shared_ptr<platform::Platform> platform);
std::expected<bool, std::string> delete_registry_value(std::string path, std::string value_name,
                                                       std::shared_ptr<platform::Platform> platform);
std::expected<void, std::string> native_registry_write_values(RegistryHive hive, std::string path,
                                                              std::vector<RegistryValue> values,
                                                              std::shared_ptr<platform::Platform> platform);

}  // namespace tarvelix::native_system

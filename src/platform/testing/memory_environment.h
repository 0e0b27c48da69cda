#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/environment.h"

namespace tarvelix::platform {

// For tests: exactly the seeded variables (add windows_folder_variables()
// for a full Windows set), looked up as Environment::get says.
std::shared_ptr<Environment> make_memory_environment(std::map<std::string, std::string> variables);

}  // namespace tarvelix::platform

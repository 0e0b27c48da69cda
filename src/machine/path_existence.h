#pragma once
// The command native_path_exists_many: for each path text, whether it names
// an existing file or folder once links are followed. Any failure to look
// (missing, dangling link, no access, malformed path) is false.

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"

namespace tarvelix::machine {

// One member per distinct text, keyed exactly as passed.
using PathExistence = std::unordered_map<std::string, bool>;

PathExistence check_paths(const platform::FileSystem& files, const std::vector<std::string>& paths);

}  // namespace tarvelix::machine

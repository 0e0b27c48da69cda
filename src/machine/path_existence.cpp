/*
 * Looks each path up in turn; a text listed twice is looked up twice, and the later answer
 * replaces the earlier.
 */
#include "machine/path_existence.h"

namespace tarvelix::machine {

PathExistence check_paths(const platform::FileSystem& files, const std::vector<std::string>& paths) {
  PathExistence existence;
  existence.reserve(paths.size());
  for (const auto& path : paths) existence.insert_or_assign(path, files.target_status(path).has_value());
  return existence;
}

}  // namespace tarvelix::machine

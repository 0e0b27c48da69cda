#include "machine/path_existence.h"

#include <utility>

#include "telemetry/native_worker.h"

namespace tarvelix::machine {

PathExistence check_paths(const platform::FileSystem& files, const std::vector<std::string>& paths) {
  PathExistence existence;
  existence.reserve(paths.size());
  for (const auto& path : paths) existence.insert_or_assign(path, files.target_status(path).has_value());
  return existence;
}

std::expected<PathExistence, std::string> native_path_exists_many(std::vector<std::string> paths,
                                                                  std::shared_ptr<platform::Platform> platform) {
  return telemetry::run_worker("native_path_exists_many", [paths = std::move(paths), files = platform->file_system] {
    return check_paths(*files, paths);
  });
}

}  // namespace tarvelix::machine

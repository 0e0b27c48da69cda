#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/known_folders.h"

namespace tarvelix::platform {

// Fixed folders, for tests; without a runtime folder, runtime_folder() fails.
std::shared_ptr<KnownFolders> make_fixed_known_folders(std::filesystem::path local_app_data, std::filesystem::path temp,
                                                       std::optional<std::filesystem::path> runtime = std::nullopt);

}  // namespace tarvelix::platform

#pragma once
// Files and folders that only our user may open: what the host keeps about
// the machine and its logs is no business of other local users.

#include <filesystem>
#include <system_error>

namespace tarvelix::core {

// Creates `folder` and every missing folder above it with mode 0700.
// Folders that exist already are left as they are: they may be shared
// ones (a home, /tmp) that the host did not make.
std::error_code create_private_folders(const std::filesystem::path& folder);

// Gives the file `path` mode 0600 without following a link. A missing file
// is created empty when `create` is set, else left missing.
std::error_code make_file_private(const std::filesystem::path& path, bool create);

}  // namespace tarvelix::core

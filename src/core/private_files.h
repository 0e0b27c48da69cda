#pragma once
// Files and folders that only our user may open: what the host keeps about
// the machine and its logs is no business of other local users.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace tarvelix::core {

// Creates `folder` and every missing folder above it with mode 0700.
// Folders that exist already are left as they are: they may be shared
// ones (a home, /tmp) that the host did not make.
std::error_code create_private_folders(const std::filesystem::path& folder);

// Gives the regular file `path` mode 0600 without opening it for reading or
// writing, so that it may be called while other code of this process (SQLite)
// has the file open: closing such a descriptor would drop every POSIX lock
// the process holds on the file. A missing file is created empty when
// `create` is set, else left missing. A link, a FIFO or anything else that
// is not a regular file is refused, never followed or waited on.
std::expected<void, std::string> make_file_private(const std::filesystem::path& path, bool create);

}  // namespace tarvelix::core

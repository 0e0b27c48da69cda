#pragma once
// Unpacks a verified package archive into the staging slot.

#include <filesystem>

#include "web_runtime/file_io.h"

namespace tarvelix::web_runtime {

// Entries are written in central-directory order; the first refused or
// failed entry ends the extraction with its text, leaving what was written
// for the caller to remove. Errors besides the reader's and the system's:
// "zip entry escapes destination", "zip symbolic links are not allowed",
// "web package has no root index.html".
Outcome install_web_package(const std::filesystem::path& archive, const std::filesystem::path& destination);

}  // namespace tarvelix::web_runtime

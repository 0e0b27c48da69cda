#pragma once
// The sandbox's writer of a file's new content, which gives the file its
// name only at commit(): a new file is written without a name and linked
// under its name; an existing one is replaced through a temporary file
// beside it and a rename, keeping its mode.

#include <sys/types.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/linux/sandbox_io.h"

namespace tarvelix::platform {

// `target` in `folder`, walked to from its drive; `replaced_mode` the mode
// of the file there, or nullopt when the name names nothing.
std::expected<std::unique_ptr<FileWriter>, WindowsError> open_replacing_writer(SharedFolder folder, std::string target,
                                                                               std::optional<mode_t> replaced_mode,
                                                                               Durability durability);

}  // namespace tarvelix::platform

#pragma once
// The sandbox's scratch files: made without a name where the file system
// allows (O_TMPFILE), else under a fresh temporary name that only the
// exclusive create can have made, removed at once. `folder` is open.

#include <expected>
#include <memory>

#include "platform/file_system.h"
#include "platform/linux/sandbox_io.h"

namespace tarvelix::platform {

std::expected<std::unique_ptr<ScratchFile>, WindowsError> open_scratch_file_in(int folder);

}  // namespace tarvelix::platform

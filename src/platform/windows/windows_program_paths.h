#pragma once
// Programs named by Windows paths, as Windows starts them, on a host whose
// own processes take its own paths: every program path of run() and start()
// is mapped onto the file system that holds the Windows drives, and the
// program starts from the file found there. Only an absolute Windows path is
// taken (else invalid_parameter, 87); a path that names no file there answers
// the file system's error (file_not_found 2, path_not_found 3, bad_netpath 53
// for a UNC path, access_denied 5 for a folder) and nothing is started.
// Snapshots and opened processes are the host's own. `files` outlives the
// result (platform_composition.h makes the two one object).

#include <memory>

#include "platform/file_system.h"
#include "platform/processes.h"

namespace tarvelix::platform {

std::shared_ptr<Processes> with_windows_program_paths(std::shared_ptr<Processes> host, const FileSystem& files);

}  // namespace tarvelix::platform

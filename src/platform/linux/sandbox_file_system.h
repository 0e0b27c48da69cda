#pragma once
// Windows paths on Linux: "X:\a\b" is <root>/X/a/b. Names are looked up
// without regard to case (the exact name first, else a scan of the folder)
// and new names are written as given. Every name is opened relative to its
// folder with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS): a link is
// never followed, so nothing outside the root is reached through one;
// removal takes a link away without touching what it points to. Only
// target_status follows links: a link's target is read as Windows path text
// (absolute, from the root of the link's drive when it begins with a
// separator, else from the link's folder), which keeps it inside the root
// whatever it says. A mount
// inside the root is entered like a folder; the root is opened once, so a
// mount made later in another mount namespace is not seen. A writer's
// content takes its name only at commit (platform/linux/sandbox_replace.h).

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/windows/windows_seed.h"

namespace tarvelix::platform {

struct SandboxFileSystemSettings {
  // Holds one folder per drive letter; C is created, other drives are
  // folders made by hand ("D" for D:\).
  std::filesystem::path root;
  // The Windows path of the user's temp folder, made with the system
  // folders and the hosts file on first use.
  std::string temp_folder = "C:\\Windows\\Temp";
  // Where relative paths are taken from, as Windows takes them from the
  // process's current folder; made when missing.
  std::string working_folder = std::string(program_folder_path);
  // How long lock_for_update waits for a file's lock that another process
  // holds, or for this process's turn at it.
  std::chrono::milliseconds update_lock_wait = std::chrono::seconds(5);
};

// Creates the root and seeds what is missing; a text naming the root when
// that fails.
std::expected<std::shared_ptr<FileSystem>, std::string> open_sandbox_file_system(
    const SandboxFileSystemSettings& settings);

}  // namespace tarvelix::platform

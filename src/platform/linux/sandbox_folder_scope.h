#pragma once
// What this thread's outermost folder-name scope keeps of the sandbox's
// folders, so that an operation making many names in one folder walks to
// it once, reads its names once and sweeps it once. Outside a scope each
// call answers as if nothing were kept.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/linux/sandbox_io.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::platform {

std::unique_ptr<FolderNameScope> hold_sandbox_folder_names();

// The stored name that differs from `name` only in case: from the scope's
// index of the folder, read once, else from a scan of the folder.
std::expected<std::optional<std::string>, WindowsError> other_case_name(const SandboxFolder& folder,
                                                                        const std::string& name);

// Keep the scope's index in step with what this thread changes in a folder.
void note_added(const SandboxFolder& folder, const std::string& name);
void note_removed(const SandboxFolder& folder, const std::string& name);

// Whether to sweep the folder of the files killed writers left: at each
// write outside a scope, at the first in one.
bool sweep_due(const SandboxFolder& folder);

// The folder that holds `path`'s last name in the sandbox at `root`, as
// the scope holds it; null when it holds none.
SharedFolder held_folder_above(const FolderId& root, const WindowsPath& path);
// `folder`, the one that holds `path`'s last name, shared; the scope holds
// it (with its id) for the rest of the scope.
SharedFolder share_folder_above(const FolderId& root, const WindowsPath& path, UniqueFd folder);
// After this thread removes or moves anything: a folder held may be gone
// or elsewhere, and must not be written into.
void drop_held_folders();

}  // namespace tarvelix::platform

#pragma once
// What this thread's outermost folder-name scope keeps of the sandbox's
// folders, so that an operation making many names in one folder walks to
// it once, reads its names once and sweeps it once. Outside a scope each
// call answers as if nothing were kept.

#include <cstddef>
#include <expected>
#include <functional>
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

// Opens the folder that `name` names in `folder`: one step of a walk.
using OpenStep =
    std::function<std::expected<UniqueFd, WindowsError>(const SandboxFolder& folder, const std::string& name)>;

// The folder of `path`'s first `depth` names in the sandbox at `root`,
// walked to one name at a time from its drive (`open_drive`). In a scope,
// the walk starts from the deepest folder on the way that the scope holds:
// it keeps the folders of the last way walked, as a chain from the drive
// down, the deepest of them open; a walk into another folder keeps what the
// two ways share. So a path as deep as Windows allows costs one step more
// than its folder, not a walk of its whole way. Each folder on a way is
// watched (inotify) while it is on it: once one was moved or removed, by
// anyone, nothing held is used and the walk starts from the drive again.
// Where the kernel gives no watch, the rest of the way is walked unheld.
// Every folder it answers knows its drive.
std::expected<SharedFolder, WindowsError> walk_to_folder(
    const FolderId& root, const WindowsPath& path, std::size_t depth,
    const std::function<std::expected<UniqueFd, WindowsError>()>& open_drive, const OpenStep& open_step);
// Whether `folder` still lies on the drive it was walked to from, before a
// file takes a name there that it must not take in a folder moved out
// meanwhile. The scope's watches tell where they cover the folder's way and
// heard no move; else the way up from the folder is walked.
bool still_on_drive(const SandboxFolder& folder);
// After the file open as `file` took `name` in `folder`: a move that was
// under way as the name was given (the kernel lets it finish first) is
// heard only later, but is seen in where the folder lies once the call
// giving the name has returned. In a scope the names made in one folder in
// a row are kept, with their files, and that is looked at once for them
// all; outside one, at once. Names found off their drive are taken back
// where they are still their files' (path_not_found), and the folder is no
// longer held.
std::expected<void, WindowsError> check_name_given(const SharedFolder& folder, const std::string& name, UniqueFd file);
// Before a name is made in `folder`: the kept names are checked first where
// they are in another folder, or as many as the scope keeps.
std::expected<void, WindowsError> check_names_kept_elsewhere(const SandboxFolder& folder);
// Checks the kept names now, before a replace or an answer.
std::expected<void, WindowsError> check_kept_names();

// After this thread removes anything: a folder held may be gone, and must
// not be written into.
void drop_held_folders();

}  // namespace tarvelix::platform

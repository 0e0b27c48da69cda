/*
 * Builds the default creation of a folder tree from the virtual full_path, status and
 * create_folder calls, and gives callers free functions that forward to the object's own
 * overrides.
 */
#include "platform/file_system.h"

#include "platform/windows/windows_path.h"

namespace tarvelix::platform {

bool exists(const FileSystem& files, std::string_view path) { return files.status(path).has_value(); }

std::expected<void, WindowsError> create_folders(FileSystem& files, std::string_view path) {
  return files.create_folders(path);
}

std::expected<void, WindowsError> FileSystem::create_folders(std::string_view path) {
  auto parsed = full_path(path);
  if (!parsed) return std::unexpected(parsed.error());
  WindowsPath folder{parsed->drive, {}};
  if (parsed->is_drive_root()) {
    // A drive root has no names, so the loop below does nothing; only this lookup can report an
    // error for it.
    const auto root = status(folder.text());
    if (!root) return std::unexpected(root.error());
  }
  for (const auto& name : parsed->names) {
    folder.names.push_back(name);
    const auto created = create_folder(folder.text());
    if (created) continue;
    if (created.error() != windows_errors::already_exists) return created;
    const auto existing = status(folder.text());
    if (!existing) return std::unexpected(existing.error());
    if (existing->kind == FileKind::folder) continue;
    // A file on the way is a missing folder, as when opening a path through it.
    const bool last = folder.names.size() == parsed->names.size();
    // With a file at C:\a\b, asking for C:\a\b gives already_exists, but asking for C:\a\b\c gives
    // path_not_found. Folders made before the failure stay.
    return std::unexpected(last ? windows_errors::already_exists : windows_errors::path_not_found);
  }
  return {};
}

}  // namespace tarvelix::platform

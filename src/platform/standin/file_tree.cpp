/*
 * Keeps drives, folders and files as nodes in memory and answers path operations with Windows
 * error codes. The operations start from folder_of, which walks from the drive's root to the
 * folder holding the last name; find then looks up that name, and file_to_write finds or creates
 * the file that write and append fill. Children are keyed by folded name, while the node holds the
 * name as it was created. Nothing here locks, so callers must keep a change from overlapping other
 * calls.
 */
#include "platform/standin/file_tree.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tarvelix::platform::standin {
namespace {

// The system clock's tick may be finer than FileTime's, and such a conversion is not implicit, so
// the cast cuts the time down.
FileTime now() { return std::chrono::time_point_cast<FileTime::duration>(std::chrono::system_clock::now()); }

}  // namespace

FileTree::FileTree(std::string_view drives) {
  // A default Node is a folder, so each letter gets an empty root, whose last write time stays at
  // the clock's epoch until set_last_write changes it.
  for (char drive : drives) drives_[drive] = std::make_unique<Node>();
}

std::expected<FileTree::Node*, WindowsError> FileTree::folder_of(const WindowsPath& path) const {
  const auto drive = drives_.find(path.drive);
  if (drive == drives_.end()) return std::unexpected(windows_errors::path_not_found);
  Node* folder = drive->second.get();
  // Stops before the last name: for C:\A\B\f.txt it steps through A and B and returns B. Writing i
  // + 1 < size instead of size - 1 keeps an empty name list from wrapping round.
  for (std::size_t i = 0; i + 1 < path.names.size(); ++i) {
    const auto child = folder->children.find(fold_windows_name(path.names[i]));
    // A file in the middle of the path counts as a missing folder.
    if (child == folder->children.end() || child->second->kind != FileKind::folder) {
      return std::unexpected(windows_errors::path_not_found);
    }
    folder = child->second.get();
  }
  return folder;
}

std::expected<FileTree::Node*, WindowsError> FileTree::find(const WindowsPath& path) const {
  auto folder = folder_of(path);
  // A drive root has no last name to look up, and folder_of has already returned its node.
  if (!folder || path.is_drive_root()) return folder;
  const auto child = (*folder)->children.find(fold_windows_name(path.names.back()));
  if (child == (*folder)->children.end()) return std::unexpected(windows_errors::file_not_found);
  return child->second.get();
}

std::expected<std::string, WindowsError> FileTree::read(const WindowsPath& path) const {
  const auto node = find(path);
  if (!node) return std::unexpected(node.error());
  if ((*node)->kind == FileKind::folder) return std::unexpected(windows_errors::access_denied);
  return (*node)->content;
}

std::expected<void, WindowsError> FileTree::check_writable(const WindowsPath& path) const {
  if (path.is_drive_root()) return std::unexpected(windows_errors::access_denied);
  const auto node = find(path);
  if (node) {
    if ((*node)->kind == FileKind::folder) return std::unexpected(windows_errors::access_denied);
    return {};
  }
  // file_not_found means the folder exists and just the last name is free, so a file can be
  // created there; path_not_found is passed on.
  if (node.error() == windows_errors::file_not_found) return {};
  return std::unexpected(node.error());
}

std::expected<FileTree::Node*, WindowsError> FileTree::file_to_write(const WindowsPath& path) {
  if (auto writable = check_writable(path); !writable) return std::unexpected(writable.error());
  // The result is used unchecked because check_writable has just walked to the same folder.
  Node* folder = *folder_of(path);
  // The lookup inserts an empty slot for a new name, filled below; an existing file keeps its node
  // and the case of its name.
  auto& slot = folder->children[fold_windows_name(path.names.back())];
  if (!slot) {
    slot = std::make_unique<Node>();
    slot->name = path.names.back();
    slot->kind = FileKind::file;
  }
  slot->last_write = now();
  return slot.get();
}

std::expected<void, WindowsError> FileTree::write(const WindowsPath& path, std::string content) {
  auto file = file_to_write(path);
  if (!file) return std::unexpected(file.error());
  (*file)->content = std::move(content);
  return {};
}

std::expected<void, WindowsError> FileTree::append(const WindowsPath& path, std::string_view content) {
  auto file = file_to_write(path);
  if (!file) return std::unexpected(file.error());
  (*file)->content += content;
  return {};
}

std::expected<FileStatus, WindowsError> FileTree::status(const WindowsPath& path) const {
  const auto node = find(path);
  if (!node) return std::unexpected(node.error());
  return FileStatus{(*node)->kind, (*node)->content.size(), (*node)->last_write};
}

std::expected<void, WindowsError> FileTree::set_last_write(const WindowsPath& path, FileTime time) {
  const auto node = find(path);
  if (!node) return std::unexpected(node.error());
  (*node)->last_write = time;
  return {};
}

std::expected<std::vector<FolderEntry>, WindowsError> FileTree::list(const WindowsPath& path) const {
  const auto node = find(path);
  if (!node) return std::unexpected(node.error());
  if ((*node)->kind != FileKind::folder) return std::unexpected(windows_errors::directory);
  std::vector<FolderEntry> entries;
  // The map is sorted by folded name, so the entries come in that order; folders report size 0.
  for (const auto& [folded, child] : (*node)->children) {
    entries.push_back({child->name, child->kind, child->content.size()});
  }
  return entries;
}

std::expected<void, WindowsError> FileTree::create_folder(const WindowsPath& path) {
  if (path.is_drive_root()) return std::unexpected(windows_errors::access_denied);
  const auto folder = folder_of(path);
  if (!folder) return std::unexpected(folder.error());
  auto& slot = (*folder)->children[fold_windows_name(path.names.back())];
  // A file or a folder of the same folded name blocks the new one and is left unchanged.
  if (slot) return std::unexpected(windows_errors::already_exists);
  slot = std::make_unique<Node>();
  slot->name = path.names.back();
  slot->last_write = now();
  return {};
}

std::expected<void, WindowsError> FileTree::remove(const WindowsPath& path, bool with_content) {
  if (path.is_drive_root()) return std::unexpected(windows_errors::access_denied);
  const auto node = find(path);
  if (!node) return std::unexpected(node.error());
  // Files have no children and pass this check. With with_content, erasing the node frees its
  // whole subtree, since each node owns its children.
  if (!with_content && !(*node)->children.empty()) {
    return std::unexpected(windows_errors::dir_not_empty);
  }
  (*folder_of(path))->children.erase(fold_windows_name(path.names.back()));
  return {};
}

}  // namespace tarvelix::platform::standin

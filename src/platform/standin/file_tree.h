#pragma once
// The in-memory file system's content and rules, without locking: drives
// holding folders and files, names looked up by their folded form and kept
// in the case they were created with.

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::platform::standin {

class FileTree {
 public:
  // The drives are the letters of `drives` ("CD": C:\ and D:\), empty.
  explicit FileTree(std::string_view drives);

  std::expected<std::string, WindowsError> read(const WindowsPath& path) const;
  // Checks that `path` could be written: its folder exists and it is no folder.
  std::expected<void, WindowsError> check_writable(const WindowsPath& path) const;
  std::expected<void, WindowsError> write(const WindowsPath& path, std::string content);
  std::expected<void, WindowsError> append(const WindowsPath& path, std::string_view content);
  std::expected<FileStatus, WindowsError> status(const WindowsPath& path) const;
  std::expected<void, WindowsError> set_last_write(const WindowsPath& path, FileTime time);
  std::expected<std::vector<FolderEntry>, WindowsError> list(const WindowsPath& path) const;
  std::expected<void, WindowsError> create_folder(const WindowsPath& path);
  std::expected<void, WindowsError> remove(const WindowsPath& path, bool with_content);

 private:
  struct Node {
    std::string name;
    FileKind kind = FileKind::folder;
    std::string content;
    FileTime last_write;
    std::map<std::string, std::unique_ptr<Node>> children;  // by folded name
  };

  // The folder holding `path`'s last name: path_not_found when missing.
  std::expected<Node*, WindowsError> folder_of(const WindowsPath& path) const;
  // The node `path` names: file_not_found when only the last name is missing.
  std::expected<Node*, WindowsError> find(const WindowsPath& path) const;
  std::expected<Node*, WindowsError> file_to_write(const WindowsPath& path);

  std::map<char, std::unique_ptr<Node>> drives_;
};

}  // namespace tarvelix::platform::standin

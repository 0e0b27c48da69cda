#pragma once
// The in-memory file system: Windows' path rules and error codes over a
// FileTree, kept in memory only. Tests build one per test and seed it
// through the interface. Safe to use from several threads.

#include <mutex>
#include <string_view>

#include "platform/file_system.h"
#include "platform/standin/file_tree.h"

namespace tarvelix::platform::standin {

class MemoryFileSystem final : public FileSystem {
 public:
  // Empty drives named by their letters ("CD": C:\ and D:\); relative
  // paths are taken from `working_folder`.
  explicit MemoryFileSystem(std::string_view drives = "C", WindowsPath working_folder = {});

  std::expected<std::string, WindowsError> read_file(std::string_view path) const override;
  std::expected<void, WindowsError> write_file(std::string_view path, std::string_view content) override;
  std::expected<void, WindowsError> append_file(std::string_view path, std::string_view content) override;
  std::expected<FileStatus, WindowsError> status(std::string_view path) const override;
  std::expected<WindowsPath, WindowsError> full_path(std::string_view path) const override;
  // One lock for every file: a stand-in needs no finer one.
  std::expected<std::unique_ptr<UpdateLock>, WindowsError> lock_for_update(std::string_view path) override;
  // Holds no links: only the directory attribute is ever set.
  std::expected<FileAttributes, WindowsError> attributes(std::string_view path) const override;
  std::expected<std::vector<FolderEntry>, WindowsError> list_folder(std::string_view path) const override;
  std::expected<void, WindowsError> create_folder(std::string_view path) override;
  std::expected<void, WindowsError> remove(std::string_view path) override;
  std::expected<void, WindowsError> remove_tree(std::string_view path) override;
  std::expected<std::unique_ptr<FileReader>, WindowsError> open_reader(std::string_view path) const override;
  // Nothing reaches a disk, so both durabilities are the same.
  std::expected<std::unique_ptr<FileWriter>, WindowsError> open_writer(
      std::string_view path, Durability durability = Durability::flushed) override;
  // Only the last write time is kept.
  std::expected<FileTimes, WindowsError> times(std::string_view path) const override;
  std::expected<void, WindowsError> set_times(std::string_view path, const FileTimes& times) override;
  std::expected<std::unique_ptr<InPlaceWriter>, WindowsError> create_file(std::string_view path) override;
  std::expected<std::unique_ptr<ScratchFile>, WindowsError> open_scratch_file(std::string_view folder) override;

 private:
  // Runs `run` on the tree and the parsed path, under the lock; `Self` is
  // const for queries.
  template <class Self, class Run>
  static auto with_tree(Self& self, std::string_view path, Run&& run);

  const WindowsPath working_folder_;
  std::mutex update_mutex_;
  mutable std::mutex mutex_;
  FileTree tree_;
};

}  // namespace tarvelix::platform::standin

#pragma once
// A FileSystem that passes calls on to another one and fails chosen ones,
// so tests can reach the error paths of code that writes files: the Nth
// call of a kind from now on gives a Windows error and does nothing.

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/testing/forwarding_file_system.h"

namespace tarvelix::platform {

enum class FileCall {
  read_file,
  write_file,
  append_file,
  status,  // also target_status and host_path
  attributes,
  list_folder,
  create_folder,
  remove,
  remove_tree,
  open_reader,
  open_writer,
  reader_read,    // FileReader::read
  writer_write,   // FileWriter::write
  writer_commit,  // FileWriter::commit: the replacing rename
  times,
  set_times,  // also FileWriter::set_times
  create_file,
  reader_seek,        // FileReader::seek
  in_place_write,     // InPlaceWriter::write
  in_place_write_at,  // InPlaceWriter::write_at
  in_place_flush,     // InPlaceWriter::flush
};
inline constexpr std::size_t file_call_kinds = 21;

class FailingFileSystem final : public ForwardingFileSystem {
 public:
  explicit FailingFileSystem(std::shared_ptr<FileSystem> inner);

  // The `nth` call of `kind` after this one (1: the next) fails with `error`;
  // the calls before and after it pass.
  void fail(FileCall kind, std::size_t nth, WindowsError error);
  // Every call of `kind` from now on fails with `error`.
  void fail_always(FileCall kind, WindowsError error);
  // How many calls of `kind` were made, failed ones included.
  std::size_t calls(FileCall kind) const;

  // Counts the call and gives the error it is to fail with, if any.
  std::optional<WindowsError> next(FileCall kind) const;

  std::expected<std::string, WindowsError> read_file(std::string_view path) const override;
  std::expected<void, WindowsError> write_file(std::string_view path, std::string_view content) override;
  std::expected<void, WindowsError> append_file(std::string_view path, std::string_view content) override;
  std::expected<FileStatus, WindowsError> status(std::string_view path) const override;
  std::expected<FileAttributes, WindowsError> attributes(std::string_view path) const override;
  std::expected<std::vector<FolderEntry>, WindowsError> list_folder(std::string_view path) const override;
  std::expected<void, WindowsError> create_folder(std::string_view path) override;
  std::expected<void, WindowsError> remove(std::string_view path) override;
  std::expected<void, WindowsError> remove_tree(std::string_view path) override;
  std::expected<std::unique_ptr<FileReader>, WindowsError> open_reader(std::string_view path) const override;
  std::expected<std::unique_ptr<FileWriter>, WindowsError> open_writer(
      std::string_view path, Durability durability = Durability::flushed) override;
  // Counted and failed as a status call.
  std::expected<FileStatus, WindowsError> target_status(std::string_view path) const override;
  std::expected<std::string, WindowsError> host_path(std::string_view path) const override;
  // full_path, lock_for_update and hold_folder_names never fail.
  std::expected<FileTimes, WindowsError> times(std::string_view path) const override;
  std::expected<void, WindowsError> set_times(std::string_view path, const FileTimes& times) override;
  std::expected<std::unique_ptr<InPlaceWriter>, WindowsError> create_file(std::string_view path) override;

 private:
  struct Plan {
    std::size_t calls = 0;
    std::map<std::size_t, WindowsError> failures;  // by call number
    std::optional<WindowsError> always;
  };

  mutable std::mutex mutex_;
  mutable std::array<Plan, file_call_kinds> plans_;
};

}  // namespace tarvelix::platform

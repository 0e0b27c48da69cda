/*
 * Each override hands its arguments to inner_ and returns the result or error unchanged, keeping
 * no state of its own. A derived double changes one call by overriding it, and reaches the wrapped
 * object by naming this class's version. Readers, writers and locks handed back are the inner
 * system's own, so their later calls bypass the double unless its opening call wraps them. Calls
 * the inner system makes on itself do not come back through the double either.
 */
#pragma once
// A FileSystem that passes every call on to another one. A test double
// derives from it and overrides only the calls it changes, so a call added
// to FileSystem reaches the inner one without touching every double.
// create_folders is the one left to FileSystem's own, one create_folder
// after another, so that a double's create_folder sees each of them.

#include <memory>
#include <utility>

#include "platform/file_system.h"

namespace tarvelix::platform {

class ForwardingFileSystem : public FileSystem {
 public:
  // `inner` must not be null, as each call dereferences it unchecked. Sharing ownership keeps it
  // alive as long as the double.
  explicit ForwardingFileSystem(std::shared_ptr<FileSystem> inner) : inner_(std::move(inner)) {}

  std::expected<std::string, WindowsError> read_file(std::string_view path) const override {
    return inner_->read_file(path);
  }
  std::expected<void, WindowsError> write_file(std::string_view path, std::string_view content) override {
    return inner_->write_file(path, content);
  }
  std::expected<void, WindowsError> append_file(std::string_view path, std::string_view content) override {
    return inner_->append_file(path, content);
  }
  std::expected<FileStatus, WindowsError> status(std::string_view path) const override { return inner_->status(path); }
  std::expected<FileAttributes, WindowsError> attributes(std::string_view path) const override {
    return inner_->attributes(path);
  }
  std::expected<std::vector<FolderEntry>, WindowsError> list_folder(std::string_view path) const override {
    return inner_->list_folder(path);
  }
  std::expected<void, WindowsError> create_folder(std::string_view path) override {
    return inner_->create_folder(path);
  }
  std::expected<void, WindowsError> remove(std::string_view path) override { return inner_->remove(path); }
  std::expected<void, WindowsError> remove_tree(std::string_view path) override { return inner_->remove_tree(path); }
  std::expected<std::unique_ptr<FileReader>, WindowsError> open_reader(std::string_view path) const override {
    return inner_->open_reader(path);
  }
  // C++ takes a default argument from the static type of the call, so an override has to repeat
  // `flushed` to act alike through either type.
  std::expected<std::unique_ptr<FileWriter>, WindowsError> open_writer(
      std::string_view path, Durability durability = Durability::flushed) override {
    return inner_->open_writer(path, durability);
  }
  // Goes straight to the inner target_status(), not through status(), so a double that changes
  // status() must override this as well, as FailingFileSystem does.
  std::expected<FileStatus, WindowsError> target_status(std::string_view path) const override {
    return inner_->target_status(path);
  }
  std::expected<std::string, WindowsError> host_path(std::string_view path) const override {
    return inner_->host_path(path);
  }
  std::expected<WindowsPath, WindowsError> full_path(std::string_view path) const override {
    return inner_->full_path(path);
  }
  std::expected<std::unique_ptr<UpdateLock>, WindowsError> lock_for_update(std::string_view path) override {
    return inner_->lock_for_update(path);
  }
  std::unique_ptr<FolderNameScope> hold_folder_names() override { return inner_->hold_folder_names(); }
  std::expected<FileTimes, WindowsError> times(std::string_view path) const override { return inner_->times(path); }
  std::expected<void, WindowsError> set_times(std::string_view path, const FileTimes& times) override {
    return inner_->set_times(path, times);
  }
  std::expected<std::unique_ptr<InPlaceWriter>, WindowsError> create_file(std::string_view path) override {
    return inner_->create_file(path);
  }
  // FailingFileSystem does not override this one, so its planned failures leave the opening of
  // scratch files alone.
  std::expected<std::unique_ptr<ScratchFile>, WindowsError> open_scratch_file(std::string_view folder) override {
    return inner_->open_scratch_file(folder);
  }

 private:
  // Private, so derived classes get to it through the methods above, and const, so the target
  // cannot be swapped midway.
  const std::shared_ptr<FileSystem> inner_;
};

}  // namespace tarvelix::platform

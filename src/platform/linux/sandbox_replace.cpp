#include "platform/linux/sandbox_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/sandbox_folder_scope.h"
#include "platform/linux/sandbox_own_files.h"

namespace tarvelix::platform {
namespace {

// What both ways share: the content goes to `file_`, whose times are set
// before it takes the target's name, which keeps them. Flushed, the content
// reaches the disk before the name, and the name before commit() answers.
// A folder moved off its drive while the file was written keeps no name of
// it: what was written there would land wherever the folder went. Names
// made in a folder before it was moved may be taken back with it.
class ContentWriter : public FileWriter {
 public:
  ContentWriter(SharedFolder folder, std::string target, UniqueFd file, Durability durability)
      : folder_(std::move(folder)),
        target_(std::move(target)),
        file_(std::move(file)),
        flushed_(durability == Durability::flushed) {}

  std::expected<void, WindowsError> write(std::string_view bytes) final {
    if (committed_ || !file_) return std::unexpected(windows_errors::invalid_parameter);
    return write_all(file_.get(), bytes);
  }

  void set_times(const FileTimes& times) final { times_ = times; }

  std::expected<void, WindowsError> commit() final {
    if (committed_ || !file_) return std::unexpected(windows_errors::invalid_parameter);
    if (times_) {
      const timespec values[2] = {timespec_of(times_->last_access), timespec_of(times_->last_write)};
      (void)::futimens(file_.get(), values);
    }
    if (flushed_ && ::fsync(file_.get()) != 0) return failed();
    if (auto checked = check_names_kept_elsewhere(*folder_); !checked) return checked;
    if (auto named = give_target_name(); !named) return named;
    committed_ = true;
    note_added(*folder_, target_);
    // A lock on a temporary name goes with the file once it is checked.
    if (auto placed = check_name_given(folder_, target_, std::move(file_)); !placed) return placed;
    if (flushed_ && ::fsync(folder_->fd.get()) != 0) return failed();
    return {};
  }

 protected:
  // Makes the written file the target's, at once. One that replaces a file
  // checks first that the folder is still on its drive, and the names made
  // before it: the file it replaces would be lost where the folder went.
  virtual std::expected<void, WindowsError> give_target_name() = 0;

  std::expected<void, WindowsError> check_still_on_drive() const {
    if (auto checked = check_kept_names(); !checked) return checked;
    if (!still_on_drive(*folder_)) return std::unexpected(windows_errors::path_not_found);
    return {};
  }
  int folder() const { return folder_->fd.get(); }
  const std::string& target() const { return target_; }
  int file() const { return file_.get(); }

 private:
  const SharedFolder folder_;
  const std::string target_;
  UniqueFd file_;
  const bool flushed_;
  std::optional<FileTimes> times_;
  bool committed_ = false;
};

// Writes a temporary file beside the target and renames it over the target,
// giving it the target's mode (without our mark) just before.
class TemporaryFileWriter final : public ContentWriter {
 public:
  TemporaryFileWriter(SharedFolder folder, std::string target, std::string temporary, UniqueFd file, mode_t mode,
                      Durability durability)
      : ContentWriter(std::move(folder), std::move(target), std::move(file), durability),
        temporary_(std::move(temporary)),
        mode_(mode) {}
  ~TemporaryFileWriter() override {
    if (!renamed_) ::unlinkat(folder(), temporary_.c_str(), 0);
  }

 private:
  std::expected<void, WindowsError> give_target_name() override {
    if (auto placed = check_still_on_drive(); !placed) return placed;
    if (::fchmod(file(), mode_) != 0) return failed();
    if (::renameat(folder(), temporary_.c_str(), folder(), target().c_str()) != 0) return failed();
    renamed_ = true;
    return {};
  }

  const std::string temporary_;
  const mode_t mode_;
  bool renamed_ = false;  // the temporary name is no longer ours
};

bool descriptor_links_usable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// Writes a new file without a name and links it under the target's at
// commit. One never committed goes with its descriptor, also when the
// process is killed, so it needs neither a lock nor a sweep.
class UnnamedFileWriter final : public ContentWriter {
 public:
  using ContentWriter::ContentWriter;

 private:
  std::expected<void, WindowsError> give_target_name() override {
    if (::linkat(AT_FDCWD, descriptor_link(file()).c_str(), folder(), target().c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return {};
    }
    if (errno != EEXIST) return failed();
    return replace_what_was_made_meanwhile();
  }

  // The file takes a temporary name of its own, locked first so that no
  // other writer's sweep takes it, and marked as ours while it has that
  // name, so that a sweep takes it when we are killed before the rename.
  std::expected<void, WindowsError> replace_what_was_made_meanwhile() {
    struct stat made {};
    if (::flock(file(), LOCK_EX | LOCK_NB) != 0 || ::fstat(file(), &made) != 0) return failed();
    const mode_t mode = made.st_mode & 07777;
    if (::fchmod(file(), mode | kOwnFileMark) != 0) return failed();
    const std::string link = descriptor_link(file());
    const auto temporary = make_under_fresh_temporary_name([&](const std::string& name) -> FreshNameTry<std::string> {
      if (::linkat(AT_FDCWD, link.c_str(), folder(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
      if (errno == EEXIST) return std::nullopt;
      return failed();
    });
    if (!temporary) return std::unexpected(temporary.error());
    if (auto placed = check_still_on_drive(); !placed) {
      ::unlinkat(folder(), temporary->c_str(), 0);
      return placed;
    }
    if (::fchmod(file(), mode) == 0 && ::renameat(folder(), temporary->c_str(), folder(), target().c_str()) == 0) {
      return {};
    }
    const auto error = failed();
    ::unlinkat(folder(), temporary->c_str(), 0);
    return error;
  }
};

// A file without a name in `folder`; none (and no failure) where the file
// system or the kernel makes no such files, or linkat cannot reach them.
std::expected<UniqueFd, WindowsError> open_unnamed_file(int folder) {
  if (!descriptor_links_usable()) return UniqueFd();
  return open_unnamed_beneath(folder, O_WRONLY, 0644);
}

struct Temporary {
  std::string name;
  UniqueFd file;
  mode_t mode;  // as made, without our mark
};

// The temporary file a replace writes first, under a new name that nothing
// else holds (O_EXCL: nothing found there is opened), locked at once so
// that a sweep of another writer leaves it alone; one that a sweep took
// before our lock is made again under a new name.
std::expected<Temporary, WindowsError> open_temporary(int folder) {
  return make_under_fresh_temporary_name([&](const std::string& name) -> FreshNameTry<Temporary> {
    UniqueFd file = open_beneath(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644 | kOwnFileMark);
    if (!file && errno == EEXIST) return std::nullopt;
    if (!file) return failed();
    struct stat opened {};
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 || !names_open_file(folder, name, file.get(), opened)) {
      return std::nullopt;
    }
    return Temporary{name, std::move(file), static_cast<mode_t>(opened.st_mode & 07777 & ~kOwnFileMark)};
  });
}

std::expected<std::unique_ptr<FileWriter>, WindowsError> open_temporary_file_writer(SharedFolder folder,
                                                                                    std::string target,
                                                                                    std::optional<mode_t> replaced_mode,
                                                                                    Durability durability) {
  auto temporary = open_temporary(folder->fd.get());
  if (!temporary) return std::unexpected(temporary.error());
  // A replaced file keeps its mode: the new content takes the old one's place.
  const mode_t mode = replaced_mode ? *replaced_mode & 07777 : temporary->mode;
  return std::make_unique<TemporaryFileWriter>(std::move(folder), std::move(target), std::move(temporary->name),
                                               std::move(temporary->file), mode, durability);
}

}  // namespace

std::expected<std::unique_ptr<FileWriter>, WindowsError> open_replacing_writer(SharedFolder folder, std::string target,
                                                                               std::optional<mode_t> replaced_mode,
                                                                               Durability durability) {
  if (!replaced_mode) {
    auto unnamed = open_unnamed_file(folder->fd.get());
    if (!unnamed) return std::unexpected(unnamed.error());
    if (*unnamed) {
      sweep_left_files(*folder);
      return std::make_unique<UnnamedFileWriter>(std::move(folder), std::move(target), *std::move(unnamed), durability);
    }
  }
  auto writer = open_temporary_file_writer(folder, std::move(target), replaced_mode, durability);
  if (writer) sweep_left_files(*folder);  // after our own temporary is locked, which the sweep then leaves
  return writer;
}

}  // namespace tarvelix::platform

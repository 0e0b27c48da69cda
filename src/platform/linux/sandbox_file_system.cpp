#include "platform/linux/sandbox_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "platform/linux/sandbox_folder_scope.h"
#include "platform/linux/sandbox_io.h"
#include "platform/linux/sandbox_own_files.h"
#include "platform/linux/sandbox_replace.h"
#include "platform/linux/sandbox_scratch_file.h"
#include "platform/linux/sandbox_update_turns.h"
#include "platform/linux/unique_fd.h"
#include "platform/windows/windows_path.h"
#include "platform/windows/windows_seed.h"

namespace tarvelix::platform {
namespace {

enum class Kind { missing, file, folder, other };

Kind kind_of(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return Kind::file;
  if (S_ISDIR(info.st_mode)) return Kind::folder;
  return Kind::other;  // a link, a device, a pipe or a socket
}

FileStatus status_of(const struct stat& info) {
  const bool folder = S_ISDIR(info.st_mode);
  return {folder ? FileKind::folder : FileKind::file, folder ? 0 : static_cast<std::uint64_t>(info.st_size),
          time_of(info.st_mtim.tv_sec, info.st_mtim.tv_nsec)};
}

// A name in a folder: the stored name when it exists, else the name as the
// caller wrote it.
struct Found {
  std::string name;
  Kind kind = Kind::missing;
  struct stat info {};
};

// A path's last name, found in the folder that holds it.
struct Entry : Found {
  SharedFolder folder;
  int folder_fd() const { return folder->fd.get(); }
};

// Looks `name` up in `folder`: the exact name first, then any name that
// differs only in case.
std::expected<Found, WindowsError> look_up(const SandboxFolder& folder, std::string name) {
  Found found{std::move(name)};
  const int fd = folder.fd.get();
  if (::fstatat(fd, found.name.c_str(), &found.info, AT_SYMLINK_NOFOLLOW) == 0) {
    found.kind = kind_of(found.info);
    return found;
  }
  if (errno != ENOENT) return failed();
  const auto other = other_case_name(folder, found.name);
  if (!other) return std::unexpected(other.error());
  if (!*other) return found;
  if (::fstatat(fd, (*other)->c_str(), &found.info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return failed();
    note_removed(folder, **other);  // gone since the index was read
    return found;
  }
  found.name = **other;
  found.kind = kind_of(found.info);
  return found;
}

// As many as Windows follows before it gives up on a name.
constexpr int kMaxLinksFollowed = 63;

// Holds the process's turn at one file, then the lock file beside it, which
// goes when the lock is let go: none stays beside a file, nor beside a name
// that names none.
class SandboxUpdateLock final : public UpdateLock {
 public:
  SandboxUpdateLock(UpdateTurns::Turn in_process, SharedFolder folder, std::string name, UniqueFd lock_file)
      : in_process_(std::move(in_process)),
        folder_(std::move(folder)),
        name_(std::move(name)),
        lock_file_(std::move(lock_file)) {}
  ~SandboxUpdateLock() override {
    ::unlinkat(folder_->fd.get(), name_.c_str(), 0);
    lock_file_.reset();  // before the process's turn
  }

 private:
  UpdateTurns::Turn in_process_;
  SharedFolder folder_;
  std::string name_;
  UniqueFd lock_file_;
};

class SandboxReader final : public FileReader {
 public:
  explicit SandboxReader(UniqueFd fd) : fd_(std::move(fd)) {}

  std::expected<std::size_t, WindowsError> read(std::span<char> buffer) override {
    ssize_t count = 0;
    do {
      count = ::read(fd_.get(), buffer.data(), buffer.size());
    } while (count < 0 && errno == EINTR);
    if (count < 0) return failed();
    return static_cast<std::size_t>(count);
  }

  std::expected<std::uint64_t, WindowsError> seek(std::int64_t offset, SeekFrom from) override {
    const int whence = from == SeekFrom::start ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
    const off_t position = ::lseek(fd_.get(), offset, whence);
    if (position < 0) return std::unexpected(errno == EINVAL ? windows_errors::negative_seek : file_error(errno));
    return static_cast<std::uint64_t>(position);
  }

  // One call, leaving the read position as it was.
  std::expected<std::size_t, WindowsError> read_at(std::uint64_t offset, std::span<char> buffer) override {
    return platform::read_at(fd_.get(), offset, buffer);
  }

 private:
  UniqueFd fd_;
};

class SandboxInPlaceWriter final : public InPlaceWriter {
 public:
  SandboxInPlaceWriter(SharedFolder folder, UniqueFd fd) : folder_(std::move(folder)), fd_(std::move(fd)) {}

  std::expected<void, WindowsError> write(std::string_view bytes) override { return write_all(fd_.get(), bytes); }

  std::expected<void, WindowsError> write_at(std::uint64_t offset, std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t count = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return failed();
      bytes.remove_prefix(static_cast<std::size_t>(count));
      offset += static_cast<std::uint64_t>(count);
    }
    return {};
  }

  std::expected<void, WindowsError> flush() override {
    if (::fsync(fd_.get()) != 0 || ::fsync(folder_->fd.get()) != 0) return failed();
    return {};
  }

 private:
  SharedFolder folder_;
  UniqueFd fd_;
};

class SandboxFileSystem final : public FileSystem {
 public:
  SandboxFileSystem(UniqueFd root, FolderId root_id, WindowsPath working_folder,
                    std::chrono::milliseconds update_lock_wait)
      : root_(std::move(root)),
        root_id_(root_id),
        working_folder_(std::move(working_folder)),
        update_turns_(update_lock_wait) {}

  std::expected<WindowsPath, WindowsError> full_path(std::string_view path) const override {
    return parse_windows_path(path, working_folder_);
  }

  std::expected<std::string, WindowsError> read_file(std::string_view path) const override {
    auto reader = open_reader(path);
    if (!reader) return std::unexpected(reader.error());
    std::string content;
    char buffer[65536];
    while (true) {
      const auto count = (*reader)->read(buffer);
      if (!count) return std::unexpected(count.error());
      if (*count == 0) return content;
      content.append(buffer, *count);
    }
  }

  std::expected<void, WindowsError> write_file(std::string_view path, std::string_view content) override {
    auto writer = open_writer(path);
    if (!writer) return std::unexpected(writer.error());
    if (auto written = (*writer)->write(content); !written) return written;
    return (*writer)->commit();
  }

  std::expected<void, WindowsError> append_file(std::string_view path, std::string_view content) override {
    auto entry = locate_file_to_write(path);
    if (!entry) return std::unexpected(entry.error());
    const auto file =
        open_plain_file_beneath(entry->folder_fd(), entry->name.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (!file) return std::unexpected(file.error());
    note_added(*entry->folder, entry->name);
    return write_all(file->get(), content);
  }

  std::expected<FileStatus, WindowsError> status(std::string_view path) const override {
    const auto parsed = full_path(path);
    if (!parsed) return std::unexpected(parsed.error());
    struct stat info {};
    if (parsed->is_drive_root()) {
      const auto drive = open_drive(parsed->drive);
      if (!drive) return std::unexpected(drive.error());
      if (::fstat(drive->get(), &info) != 0) return failed();
      return status_of(info);
    }
    const auto entry = locate(*parsed);
    if (!entry) return std::unexpected(entry.error());
    if (entry->kind == Kind::missing) return std::unexpected(windows_errors::file_not_found);
    if (entry->kind == Kind::other) return std::unexpected(windows_errors::access_denied);
    return status_of(entry->info);
  }

  std::expected<FileStatus, WindowsError> target_status(std::string_view path) const override {
    auto parsed = full_path(path);
    for (int links = 0; parsed && links <= kMaxLinksFollowed; ++links) {
      if (parsed->is_drive_root()) return status(parsed->text());
      auto walked = walk_to_link(*parsed);
      if (!walked) return std::unexpected(walked.error());
      if (auto* target = std::get_if<WindowsPath>(&*walked)) {
        parsed = std::move(*target);
        continue;
      }
      const auto& entry = std::get<Found>(*walked);
      if (entry.kind == Kind::missing) return std::unexpected(windows_errors::file_not_found);
      if (entry.kind == Kind::other) return std::unexpected(windows_errors::access_denied);
      return status_of(entry.info);
    }
    if (!parsed) return std::unexpected(parsed.error());
    return std::unexpected(windows_errors::cant_resolve_filename);
  }

  // The folder's real path, as the kernel names what its descriptor holds.
  std::expected<std::string, WindowsError> host_path(std::string_view path) const override {
    const auto entry = locate_existing(path);
    if (!entry) return std::unexpected(entry.error());
    if (entry->kind != Kind::file) return std::unexpected(windows_errors::access_denied);
    std::string folder(PATH_MAX, '\0');
    const auto link = "/proc/self/fd/" + std::to_string(entry->folder_fd());
    const ssize_t length = ::readlink(link.c_str(), folder.data(), folder.size());
    if (length < 0) return failed();
    folder.resize(static_cast<std::size_t>(length));
    return folder + "/" + entry->name;
  }

  std::expected<FileAttributes, WindowsError> attributes(std::string_view path) const override {
    const auto parsed = full_path(path);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->is_drive_root()) {
      if (const auto drive = open_drive(parsed->drive); !drive) return std::unexpected(drive.error());
      return FileAttributes{.directory = true, .reparse_point = false};
    }
    const auto entry = locate(*parsed);
    if (!entry) return std::unexpected(entry.error());
    switch (entry->kind) {
      case Kind::missing: return std::unexpected(windows_errors::file_not_found);
      case Kind::file: return FileAttributes{};
      case Kind::folder: return FileAttributes{.directory = true, .reparse_point = false};
      case Kind::other: break;
    }
    // A link is a reparse point; where it leads is never looked at.
    if (S_ISLNK(entry->info.st_mode)) return FileAttributes{.directory = false, .reparse_point = true};
    return std::unexpected(windows_errors::access_denied);
  }

  std::expected<std::vector<FolderEntry>, WindowsError> list_folder(std::string_view path) const override {
    auto folder = open_existing_folder(path);
    if (!folder) return std::unexpected(folder.error());
    const auto names = folder_names(folder->get());
    if (!names) return std::unexpected(names.error());
    std::vector<FolderEntry> entries;
    for (const auto& name : *names) {
      struct stat info {};
      if (::fstatat(folder->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (kind_of(info) == Kind::other) continue;
      const auto found = status_of(info);
      entries.push_back({name, found.kind, found.size});
    }
    std::ranges::sort(entries, {}, [](const FolderEntry& e) { return fold_windows_name(e.name); });
    return entries;
  }

  std::expected<void, WindowsError> create_folder(std::string_view path) override {
    const auto entry = locate_below_root(path);
    if (!entry) return std::unexpected(entry.error());
    if (entry->kind != Kind::missing) return std::unexpected(windows_errors::already_exists);
    if (::mkdirat(entry->folder_fd(), entry->name.c_str(), 0755) != 0) return failed();
    note_added(*entry->folder, entry->name);
    return {};
  }

  // One walk from the drive down, making the folders that are missing.
  std::expected<void, WindowsError> create_folders(std::string_view path) override {
    const auto parsed = full_path(path);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->is_drive_root()) {
      const auto drive = open_drive(parsed->drive);
      if (!drive) return std::unexpected(drive.error());
      return {};
    }
    const auto above = walk_to_folder(
        root_id_, *parsed, parsed->names.size() - 1, [&] { return open_drive(parsed->drive); },
        [](const SandboxFolder& folder, const std::string& name) -> std::expected<UniqueFd, WindowsError> {
          auto step = look_up(folder, name);
          if (!step) return std::unexpected(step.error());
          if (step->kind == Kind::missing) {
            // One made meanwhile by another is as good.
            if (::mkdirat(folder.fd.get(), step->name.c_str(), 0755) != 0 && errno != EEXIST) return failed();
            note_added(folder, step->name);
            step->kind = Kind::folder;
          }
          return open_step(folder, *step);
        });
    if (!above) return std::unexpected(above.error());
    auto last = look_up(**above, parsed->names.back());
    if (!last) return std::unexpected(last.error());
    if (last->kind == Kind::missing) {
      if (::mkdirat((*above)->fd.get(), last->name.c_str(), 0755) == 0) {
        note_added(**above, last->name);
        return {};
      }
      if (errno != EEXIST) return failed();
      last = look_up(**above, parsed->names.back());
      if (!last) return std::unexpected(last.error());
    }
    if (last->kind == Kind::file) return std::unexpected(windows_errors::already_exists);
    if (last->kind == Kind::other) return std::unexpected(windows_errors::access_denied);
    return {};
  }

  // Each of these three forgets the folders a scope holds: one removed or
  // moved must not be written into. The folders they walk to themselves stay
  // where they are.
  std::expected<void, WindowsError> remove(std::string_view path) override {
    drop_held_folders();
    const auto entry = locate_existing(path);
    if (!entry) return std::unexpected(entry.error());
    const int flags = entry->kind == Kind::folder ? AT_REMOVEDIR : 0;
    if (::unlinkat(entry->folder_fd(), entry->name.c_str(), flags) != 0) return failed();
    note_removed(*entry->folder, entry->name);
    return {};
  }

  std::expected<void, WindowsError> remove_tree(std::string_view path) override {
    drop_held_folders();
    const auto entry = locate_existing(path);
    if (!entry) return std::unexpected(entry.error());
    return remove_entry(*entry->folder, entry->name, entry->kind);
  }

  std::expected<std::unique_ptr<FileReader>, WindowsError> open_reader(std::string_view path) const override {
    const auto entry = locate_existing(path);
    if (!entry) return std::unexpected(entry.error());
    if (entry->kind != Kind::file) return std::unexpected(windows_errors::access_denied);
    auto file = open_plain_file_beneath(entry->folder_fd(), entry->name.c_str(), O_RDONLY);
    if (!file) return std::unexpected(file.error());
    return std::make_unique<SandboxReader>(*std::move(file));
  }

  std::expected<std::unique_ptr<FileWriter>, WindowsError> open_writer(
      std::string_view path, Durability durability = Durability::flushed) override {
    auto entry = locate_file_to_write(path);
    if (!entry) return std::unexpected(entry.error());
    const auto replaced_mode = entry->kind == Kind::file ? std::optional(entry->info.st_mode) : std::nullopt;
    return open_replacing_writer(std::move(entry->folder), std::move(entry->name), replaced_mode, durability);
  }

  std::expected<std::unique_ptr<UpdateLock>, WindowsError> lock_for_update(std::string_view path) override {
    const auto full = full_path(path);
    if (!full) return std::unexpected(full.error());
    auto entry = locate_file_to_write(path);
    if (!entry) return std::unexpected(entry.error());
    std::string name = own_name_beside(entry->name, ".lock");
    auto taken = update_turns_.take(fold_windows_name(full->text()),
                                    [&] { return try_lock_file_beside(entry->folder_fd(), name); });
    if (!taken) return std::unexpected(taken.error());
    return std::make_unique<SandboxUpdateLock>(std::move(taken->turn), std::move(entry->folder), std::move(name),
                                               std::move(taken->lock_file));
  }

  std::unique_ptr<FolderNameScope> hold_folder_names() override { return hold_sandbox_folder_names(); }

  std::expected<FileTimes, WindowsError> times(std::string_view path) const override {
    const auto entry = locate_existing(path);
    if (!entry) return std::unexpected(entry.error());
    struct statx info {};
    if (::statx(entry->folder_fd(), entry->name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_ATIME | STATX_MTIME | STATX_BTIME,
                &info) != 0) {
      return failed();
    }
    const auto reported = [&](unsigned mask, const statx_timestamp& time) {
      return (info.stx_mask & mask) ? std::optional(time_of(time.tv_sec, time.tv_nsec)) : std::nullopt;
    };
    return FileTimes{.created = reported(STATX_BTIME, info.stx_btime),
                     .last_access = reported(STATX_ATIME, info.stx_atime),
                     .last_write = reported(STATX_MTIME, info.stx_mtime)};
  }

  // Linux keeps a file's birth time but has no call that sets it.
  std::expected<void, WindowsError> set_times(std::string_view path, const FileTimes& times) override {
    const auto entry = locate_existing(path);
    if (!entry) return std::unexpected(entry.error());
    const timespec values[2] = {timespec_of(times.last_access), timespec_of(times.last_write)};
    if (::utimensat(entry->folder_fd(), entry->name.c_str(), values, AT_SYMLINK_NOFOLLOW) != 0) return failed();
    return {};
  }

  std::expected<std::unique_ptr<InPlaceWriter>, WindowsError> create_file(std::string_view path) override {
    auto entry = locate_file_to_write(path);
    if (!entry) return std::unexpected(entry.error());
    // Emptied only once it is known to have no second name: one planted
    // there could belong to a file outside the drives.
    auto file = open_plain_file_beneath(entry->folder_fd(), entry->name.c_str(), O_WRONLY | O_CREAT, 0644);
    if (!file) return std::unexpected(file.error());
    struct stat opened {};
    if (::fstat(file->get(), &opened) != 0) return failed();
    if (opened.st_nlink > 1) return std::unexpected(windows_errors::access_denied);
    if (::ftruncate(file->get(), 0) != 0) return failed();
    note_added(*entry->folder, entry->name);
    return std::make_unique<SandboxInPlaceWriter>(std::move(entry->folder), *std::move(file));
  }

  std::expected<std::unique_ptr<ScratchFile>, WindowsError> open_scratch_file(std::string_view folder) override {
    const auto opened = open_existing_folder(folder);
    if (!opened) return std::unexpected(opened.error());
    return open_scratch_file_in(opened->get());
  }

 private:
  // A missing drive is a missing path, as on Windows.
  std::expected<UniqueFd, WindowsError> open_drive(char drive) const {
    return open_folder_beneath(root_.get(), std::string(1, drive));
  }

  // The folder holding a path's last name, and that name looked up.
  std::expected<Entry, WindowsError> locate(const WindowsPath& path) const {
    auto folder = folder_above(path);
    if (!folder) return std::unexpected(folder.error());
    auto found = look_up(**folder, path.names.back());
    if (!found) return std::unexpected(found.error());
    return Entry{*std::move(found), *std::move(folder)};
  }

  std::expected<SharedFolder, WindowsError> folder_above(const WindowsPath& path) const {
    return walk_to_folder(
        root_id_, path, path.names.empty() ? 0 : path.names.size() - 1,
        [this, &path] { return open_drive(path.drive); },
        [](const SandboxFolder& folder, const std::string& name) -> std::expected<UniqueFd, WindowsError> {
          const auto step = look_up(folder, name);
          if (!step) return std::unexpected(step.error());
          return open_step(folder, *step);
        });
  }

  // The folder a name on a path's way names, opened; anything else ends the way.
  static std::expected<UniqueFd, WindowsError> open_step(const SandboxFolder& folder, const Found& step) {
    if (step.kind == Kind::missing || step.kind == Kind::file) return std::unexpected(windows_errors::path_not_found);
    if (step.kind == Kind::other) return std::unexpected(windows_errors::access_denied);
    return open_folder_beneath(folder.fd.get(), step.name);
  }

  // Walks a path from its drive down. Answers the entry it names, or at the
  // first link on the way the path the link leads to, the rest of `path`
  // appended.
  std::expected<std::variant<Found, WindowsPath>, WindowsError> walk_to_link(const WindowsPath& path) const {
    auto folder = open_drive(path.drive);
    if (!folder) return std::unexpected(folder.error());
    for (std::size_t i = 0;; ++i) {
      const SandboxFolder step_folder{std::move(*folder), std::nullopt, nullptr};
      auto step = look_up(step_folder, path.names[i]);
      if (!step) return std::unexpected(step.error());
      if (step->kind == Kind::other && S_ISLNK(step->info.st_mode)) {
        auto target = link_target(step_folder.fd.get(), step->name,
                                  WindowsPath{path.drive, {path.names.begin(), path.names.begin() + i}});
        if (!target) return std::unexpected(target.error());
        for (std::size_t rest = i + 1; rest < path.names.size(); ++rest) *target += "\\" + path.names[rest];
        auto joined = parse_windows_path(*target);
        if (!joined) return std::unexpected(joined.error());
        return *std::move(joined);
      }
      if (i + 1 == path.names.size()) return *std::move(step);
      folder = open_step(step_folder, *step);
      if (!folder) return std::unexpected(folder.error());
    }
  }

  // The link `name` in `folder` (the one at `folder_path`): its target as a
  // Windows path text, taken from `folder_path`.
  static std::expected<std::string, WindowsError> link_target(int folder, const std::string& name,
                                                              const WindowsPath& folder_path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0) return failed();
    target.resize(static_cast<std::size_t>(length));
    if (is_absolute_windows_path(target)) return target;
    const bool from_drive_root = !target.empty() && (target[0] == '\\' || target[0] == '/');
    if (from_drive_root) return std::string(1, folder_path.drive) + ":" + target;
    return folder_path.text() + "\\" + target;
  }

  // Any path but a drive root, which cannot be made, changed or removed.
  std::expected<Entry, WindowsError> locate_below_root(std::string_view path) const {
    const auto parsed = full_path(path);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->is_drive_root()) return std::unexpected(windows_errors::access_denied);
    return locate(*parsed);
  }

  std::expected<Entry, WindowsError> locate_existing(std::string_view path) const {
    auto entry = locate_below_root(path);
    if (entry && entry->kind == Kind::missing) return std::unexpected(windows_errors::file_not_found);
    return entry;
  }

  // A file's place: a folder or anything but a plain file is refused.
  std::expected<Entry, WindowsError> locate_file_to_write(std::string_view path) const {
    auto entry = locate_below_root(path);
    if (entry && entry->kind != Kind::missing && entry->kind != Kind::file) {
      return std::unexpected(windows_errors::access_denied);
    }
    return entry;
  }

  std::expected<UniqueFd, WindowsError> open_existing_folder(std::string_view path) const {
    const auto parsed = full_path(path);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->is_drive_root()) return open_drive(parsed->drive);
    const auto entry = locate(*parsed);
    if (!entry) return std::unexpected(entry.error());
    switch (entry->kind) {
      case Kind::missing: return std::unexpected(windows_errors::file_not_found);
      case Kind::file: return std::unexpected(windows_errors::directory);
      case Kind::other: return std::unexpected(windows_errors::access_denied);
      case Kind::folder: break;
    }
    return open_folder_beneath(entry->folder_fd(), entry->name);
  }

  // Removes a folder's content first; links are removed, never entered.
  static std::expected<void, WindowsError> remove_entry(const SandboxFolder& folder, const std::string& name,
                                                        Kind kind) {
    if (kind == Kind::folder) {
      auto opened = open_folder_beneath(folder.fd.get(), name);
      if (!opened) return std::unexpected(opened.error());
      const SandboxFolder inner{*std::move(opened), std::nullopt, nullptr};
      const auto names = folder_names(inner.fd.get());
      if (!names) return std::unexpected(names.error());
      for (const auto& child : *names) {
        struct stat info {};
        if (::fstatat(inner.fd.get(), child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return failed();
        if (auto removed = remove_entry(inner, child, kind_of(info)); !removed) return removed;
      }
    }
    if (::unlinkat(folder.fd.get(), name.c_str(), kind == Kind::folder ? AT_REMOVEDIR : 0) != 0) {
      return failed();
    }
    note_removed(folder, name);
    return {};
  }

  const UniqueFd root_;
  // Tells this sandbox's folders from another's in a folder-name scope.
  const FolderId root_id_;
  const WindowsPath working_folder_;
  // By folded full path.
  UpdateTurns update_turns_;
};

}  // namespace

std::expected<std::shared_ptr<FileSystem>, std::string> open_sandbox_file_system(
    const SandboxFileSystemSettings& settings) {
  const auto failure = [&](std::string_view reason) {
    return std::unexpected("the Windows drives folder " + settings.root.string() + ": " + std::string(reason));
  };
  std::error_code error;
  std::filesystem::create_directories(settings.root / "C", error);
  if (error) return failure(error.message());
  auto working_folder = parse_windows_path(settings.working_folder);
  if (!working_folder) return failure("the working folder " + settings.working_folder + " is no absolute Windows path");
  UniqueFd root(::open(settings.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return failure(std::strerror(errno));
  const auto root_id = folder_id(root.get());
  if (!root_id) return failure(std::strerror(errno));
  auto files = std::make_shared<SandboxFileSystem>(std::move(root), *root_id, *std::move(working_folder),
                                                   settings.update_lock_wait);
  if (auto seeded = seed_windows_folders(*files, settings.temp_folder); !seeded) {
    return failure("seeding the system folders failed with Windows error " + std::to_string(seeded.error().code));
  }
  if (auto made = create_folders(*files, settings.working_folder); !made) {
    return failure("creating the working folder failed with Windows error " + std::to_string(made.error().code));
  }
  return files;
}

}  // namespace tarvelix::platform

#include "platform/linux/sandbox_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <compare>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>

#include "platform/linux/unique_fd.h"
#include "platform/linux/windows_error_from_errno.h"
#include "platform/windows/windows_path.h"
#include "platform/windows/windows_seed.h"

namespace tarvelix::platform {
namespace {

WindowsError file_error(int error) { return windows_error_from_errno(error, ErrnoContext::file); }
std::unexpected<WindowsError> failed() { return std::unexpected(file_error(errno)); }

// One name inside `folder`, never through a link and never above it.
UniqueFd open_beneath(int folder, const char* name, int flags, mode_t mode = 0) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = 0;
  do {
    fd = ::syscall(SYS_openat2, folder, name, &how, sizeof how);
  } while (fd < 0 && errno == EAGAIN);
  return UniqueFd(static_cast<int>(fd));
}

std::expected<UniqueFd, WindowsError> open_folder_beneath(int folder, const std::string& name) {
  UniqueFd fd = open_beneath(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
  if (!fd)
    return std::unexpected(errno == ENOENT || errno == ENOTDIR ? windows_errors::path_not_found : file_error(errno));
  return fd;
}

// The names in a folder, without "." and "..".
std::expected<std::vector<std::string>, WindowsError> folder_names(int folder) {
  DIR* dir = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failed();
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return std::unexpected(file_error(error));
  return names;
}

enum class Kind { missing, file, folder, other };

Kind kind_of(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return Kind::file;
  if (S_ISDIR(info.st_mode)) return Kind::folder;
  return Kind::other;  // a link, a device, a pipe or a socket
}

FileStatus status_of(const struct stat& info) {
  const bool folder = S_ISDIR(info.st_mode);
  const auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return {folder ? FileKind::folder : FileKind::file, folder ? 0 : static_cast<std::uint64_t>(info.st_size),
          std::chrono::system_clock::time_point(
              std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch))};
}

// A path's last name in its folder: the stored name when it exists,
// else the name as the caller wrote it.
struct Entry {
  UniqueFd folder;
  std::string name;
  Kind kind = Kind::missing;
  struct stat info {};
};

// What a folder-name scope keeps: each folder read in it (by device and
// inode), its names by their folded form.
struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
  friend auto operator<=>(const FolderId&, const FolderId&) = default;
};
using FolderIndex = std::unordered_map<std::string, std::string>;
using FolderIndexes = std::map<FolderId, FolderIndex>;

// The indexes of this thread's outermost scope, and the folders whose stale
// temporary files it has removed; null outside one.
thread_local FolderIndexes* held_indexes = nullptr;
thread_local std::set<FolderId>* swept_folders = nullptr;

class SandboxFolderNameScope final : public FolderNameScope {
 public:
  SandboxFolderNameScope() : outermost_(held_indexes == nullptr) {
    if (!outermost_) return;
    held_indexes = &indexes_;
    swept_folders = &swept_;
  }
  ~SandboxFolderNameScope() override {
    if (!outermost_) return;
    held_indexes = nullptr;
    swept_folders = nullptr;
  }

 private:
  const bool outermost_;
  FolderIndexes indexes_;
  std::set<FolderId> swept_;
};

std::optional<FolderId> folder_id(int folder) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return std::nullopt;
  return FolderId{info.st_dev, info.st_ino};
}

// The held index of `folder`, read when the scope has none yet; null
// outside a scope.
std::expected<FolderIndex*, WindowsError> held_index(int folder) {
  if (!held_indexes) return nullptr;
  const auto id = folder_id(folder);
  if (!id) return failed();
  if (const auto found = held_indexes->find(*id); found != held_indexes->end()) return &found->second;
  const auto names = folder_names(folder);
  if (!names) return std::unexpected(names.error());
  FolderIndex index;
  for (const auto& name : *names) index.emplace(fold_windows_name(name), name);  // the first of a case pair
  return &held_indexes->emplace(*id, std::move(index)).first->second;
}

// Keeps a held index in step with what this thread changes in the folder.
void note_added(int folder, const std::string& name) {
  if (!held_indexes) return;
  const auto id = folder_id(folder);
  if (!id) return;
  if (const auto found = held_indexes->find(*id); found != held_indexes->end()) {
    found->second.emplace(fold_windows_name(name), name);
  }
}

void note_removed(int folder, const std::string& name) {
  if (!held_indexes) return;
  const auto id = folder_id(folder);
  if (!id) return;
  if (const auto found = held_indexes->find(*id); found != held_indexes->end()) {
    const auto entry = found->second.find(fold_windows_name(name));
    if (entry != found->second.end() && entry->second == name) found->second.erase(entry);
  }
}

// The stored name that differs from `name` only in case: from the held
// index, else from a scan of the folder.
std::expected<std::optional<std::string>, WindowsError> other_case_name(int folder, const std::string& name) {
  const auto index = held_index(folder);
  if (!index) return std::unexpected(index.error());
  if (*index) {
    const auto found = (*index)->find(fold_windows_name(name));
    return found == (*index)->end() ? std::nullopt : std::optional(found->second);
  }
  const auto names = folder_names(folder);
  if (!names) return std::unexpected(names.error());
  const auto found =
      std::ranges::find_if(*names, [&](const std::string& stored) { return same_windows_name(stored, name); });
  return found == names->end() ? std::nullopt : std::optional(*found);
}

// Looks `name` up in `folder`: the exact name first, then any name that
// differs only in case.
std::expected<void, WindowsError> look_up(Entry& entry) {
  if (::fstatat(entry.folder.get(), entry.name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) == 0) {
    entry.kind = kind_of(entry.info);
    return {};
  }
  if (errno != ENOENT) return failed();
  const auto found = other_case_name(entry.folder.get(), entry.name);
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  if (::fstatat(entry.folder.get(), (*found)->c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return failed();
    note_removed(entry.folder.get(), **found);  // gone since the index was read
    return {};
  }
  entry.name = **found;
  entry.kind = kind_of(entry.info);
  return {};
}

// As many as Windows follows before it gives up on a name.
constexpr int kMaxLinksFollowed = 63;

std::string temporary_name() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  char name[40];
  std::snprintf(name, sizeof name, "~tvx%016llx.tmp", static_cast<unsigned long long>(random()));
  return name;
}

// A name of our own beside `target`, the same for every spelling of it
// (FNV-1a of the folded name, stable across runs): "~tvx<hash>" + `suffix`.
std::string own_name_beside(const std::string& target, const char* suffix) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : fold_windows_name(target)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char name[48];
  std::snprintf(name, sizeof name, "~tvx%016llx%s", static_cast<unsigned long long>(hash), suffix);
  return name;
}

// Whether `name` in `folder` is still the file open as `file`, whose
// status `opened` then holds.
bool names_open_file(int folder, const std::string& name, int file, struct stat& opened) {
  struct stat named {};
  return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(file, &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

struct Temporary {
  std::string name;
  UniqueFd file;
};

// Our temporary and lock files: "~tvx", 16 hex digits, ".tmp" or ".lock".
bool is_own_file_name(std::string_view name) {
  if (!name.starts_with("~tvx") || name.size() < 4 + 16) return false;
  const auto digits = name.substr(4, 16);
  if (!std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return false;
  }
  const auto suffix = name.substr(4 + 16);
  return suffix == ".tmp" || suffix == ".lock";
}

// Removes `name` when no one holds it: each writer and each update locks its
// file from when it makes it to when it removes or renames it, and checks
// after locking that the name is still its file. So a file that can be
// locked was left by a killed process, or is one a new writer has not locked
// yet and will find gone.
void remove_when_unheld(int folder, const std::string& name) {
  struct stat named {};
  if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  const UniqueFd file = open_beneath(folder, name.c_str(), O_RDONLY | O_NONBLOCK);
  if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat opened {};
  if (names_open_file(folder, name, file.get(), opened) && ::unlinkat(folder, name.c_str(), 0) == 0) {
    note_removed(folder, name);
  }
}

// Removes the temporary and lock files beside a file that killed processes
// left in `folder`, of any name: at each write, or once in a folder-name
// scope, whose writes make many files in one folder.
void sweep_left_files(int folder) {
  if (swept_folders) {
    const auto id = folder_id(folder);
    if (!id || !swept_folders->insert(*id).second) return;
  }
  const auto names = folder_names(folder);
  if (!names) return;
  for (const auto& name : *names) {
    if (is_own_file_name(name)) remove_when_unheld(folder, name);
  }
}

// The temporary file a replace of `target` writes first, emptied and locked
// for as long as it is open. Each target has one of its own, so a copy a
// killed writer left behind is taken over by the next replace; while
// another writer holds it, a file of a random name.
std::expected<Temporary, WindowsError> open_temporary(int folder, const std::string& target) {
  std::string own = own_name_beside(target, ".tmp");
  // Another writer may rename the name over its target between our open
  // and our lock; the next open then makes a new file.
  for (int attempt = 0; attempt < 4; ++attempt) {
    UniqueFd file = open_beneath(folder, own.c_str(), O_WRONLY | O_CREAT, 0644);
    if (!file) return failed();
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return failed();
      break;
    }
    struct stat opened {};
    if (!names_open_file(folder, own, file.get(), opened)) continue;
    // Only a copy left behind is emptied: ext4 writes a file out when it is
    // closed after a truncation, which a new one need not pay.
    if (opened.st_size != 0 && ::ftruncate(file.get(), 0) != 0) return failed();
    return Temporary{std::move(own), std::move(file)};
  }
  // Locked at once, so that a sweep of another writer leaves it alone; one
  // that a sweep took before our lock is taken again under a new name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = temporary_name();
    UniqueFd file = open_beneath(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (!file && errno == EEXIST) continue;
    if (!file) return failed();
    struct stat opened {};
    if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0 && names_open_file(folder, name, file.get(), opened)) {
      return Temporary{std::move(name), std::move(file)};
    }
  }
  return std::unexpected(windows_errors::sharing_violation);
}

// The lock file `name` in `folder`, made when missing and locked. Its holder
// removes it before letting go, so a lock taken on a file that is no longer
// the name's is let go and the name opened again.
std::expected<UniqueFd, WindowsError> lock_file_beside(int folder, const std::string& name) {
  while (true) {
    UniqueFd file = open_beneath(folder, name.c_str(), O_RDONLY | O_CREAT, 0644);
    if (!file) return failed();
    while (::flock(file.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return failed();
    }
    struct stat opened {};
    if (names_open_file(folder, name, file.get(), opened)) return file;
  }
}

// Holds the process's lock of one file, then the lock file beside it, which
// goes when the lock is let go: none stays beside a file, nor beside a name
// that names none.
class SandboxUpdateLock final : public UpdateLock {
 public:
  SandboxUpdateLock(std::unique_lock<std::mutex> in_process, UniqueFd folder, std::string name, UniqueFd lock_file)
      : in_process_(std::move(in_process)),
        folder_(std::move(folder)),
        name_(std::move(name)),
        lock_file_(std::move(lock_file)) {}
  ~SandboxUpdateLock() override {
    ::unlinkat(folder_.get(), name_.c_str(), 0);
    lock_file_.reset();  // before the process's lock
  }

 private:
  std::unique_lock<std::mutex> in_process_;
  UniqueFd folder_;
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

 private:
  UniqueFd fd_;
};

std::expected<void, WindowsError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failed();
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

class SandboxInPlaceWriter final : public InPlaceWriter {
 public:
  SandboxInPlaceWriter(UniqueFd folder, UniqueFd fd) : folder_(std::move(folder)), fd_(std::move(fd)) {}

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
    if (::fsync(fd_.get()) != 0 || ::fsync(folder_.get()) != 0) return failed();
    return {};
  }

 private:
  UniqueFd folder_;
  UniqueFd fd_;
};

std::chrono::system_clock::time_point time_of(std::int64_t seconds, std::int64_t nanoseconds) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

timespec timespec_of(const std::optional<std::chrono::system_clock::time_point>& time) {
  if (!time) return {0, UTIME_OMIT};
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time->time_since_epoch()).count();
  auto seconds = since_epoch / 1'000'000'000;
  auto nanoseconds = since_epoch % 1'000'000'000;
  if (nanoseconds < 0) {
    seconds -= 1;
    nanoseconds += 1'000'000'000;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
}

// Writes a temporary file beside the target and renames it over the
// target. Flushed, the content reaches the disk before the rename, and the
// rename before commit() answers.
class SandboxWriter final : public FileWriter {
 public:
  SandboxWriter(UniqueFd folder, std::string target, std::string temporary, UniqueFd file, Durability durability)
      : folder_(std::move(folder)),
        target_(std::move(target)),
        temporary_(std::move(temporary)),
        file_(std::move(file)),
        flushed_(durability == Durability::flushed) {}
  ~SandboxWriter() override {
    if (!committed_) ::unlinkat(folder_.get(), temporary_.c_str(), 0);
  }

  std::expected<void, WindowsError> write(std::string_view bytes) override {
    if (committed_ || !file_) return std::unexpected(windows_errors::invalid_parameter);
    return write_all(file_.get(), bytes);
  }

  void set_times(const FileTimes& times) override { times_ = times; }

  std::expected<void, WindowsError> commit() override {
    if (committed_ || !file_) return std::unexpected(windows_errors::invalid_parameter);
    // Set on the content before the rename, which keeps them.
    if (times_) {
      const timespec values[2] = {timespec_of(times_->last_access), timespec_of(times_->last_write)};
      (void)::futimens(file_.get(), values);
    }
    if (flushed_ && ::fsync(file_.get()) != 0) return failed();
    if (::renameat(folder_.get(), temporary_.c_str(), folder_.get(), target_.c_str()) != 0) {
      return failed();
    }
    committed_ = true;
    note_added(folder_.get(), target_);
    file_.reset();  // the lock on the temporary name goes with it
    if (flushed_ && ::fsync(folder_.get()) != 0) return failed();
    return {};
  }

 private:
  const UniqueFd folder_;
  const std::string target_;
  const std::string temporary_;
  UniqueFd file_;
  const bool flushed_;
  std::optional<FileTimes> times_;
  bool committed_ = false;
};

class SandboxFileSystem final : public FileSystem {
 public:
  SandboxFileSystem(UniqueFd root, WindowsPath working_folder)
      : root_(std::move(root)), working_folder_(std::move(working_folder)) {}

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
    const UniqueFd file = open_beneath(entry->folder.get(), entry->name.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (!file) return failed();
    note_added(entry->folder.get(), entry->name);
    return write_all(file.get(), content);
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
      const auto& entry = std::get<Entry>(*walked);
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
    const auto link = "/proc/self/fd/" + std::to_string(entry->folder.get());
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
    if (::mkdirat(entry->folder.get(), entry->name.c_str(), 0755) != 0) return failed();
    note_added(entry->folder.get(), entry->name);
    return {};
  }

  std::expected<void, WindowsError> remove(std::string_view path) override {
    const auto entry = locate_existing(path);
    if (!entry) return std::unexpected(entry.error());
    const int flags = entry->kind == Kind::folder ? AT_REMOVEDIR : 0;
    if (::unlinkat(entry->folder.get(), entry->name.c_str(), flags) != 0) return failed();
    note_removed(entry->folder.get(), entry->name);
    return {};
  }

  std::expected<void, WindowsError> remove_tree(std::string_view path) override {
    const auto entry = locate_existing(path);
    if (!entry) return std::unexpected(entry.error());
    return remove_entry(entry->folder.get(), entry->name, entry->kind);
  }

  std::expected<void, WindowsError> rename(std::string_view from, std::string_view to, RenameMode mode) override {
    const auto source = locate_existing(from);
    if (!source) return std::unexpected(source.error());
    const auto target_path = full_path(to);
    if (!target_path) return std::unexpected(target_path.error());
    const auto target = locate_below_root(to);
    if (!target) return std::unexpected(target.error());
    const std::string& new_name = target_path->names.back();
    const int source_folder = source->folder.get();
    const int target_folder = target->folder.get();
    const bool case_only = same_entry(*source, *target);
    if (target->kind == Kind::missing || case_only) {
      // RENAME_NOREPLACE keeps a file made meanwhile.
      if (::renameat2(source_folder, source->name.c_str(), target_folder, new_name.c_str(),
                      case_only ? 0 : RENAME_NOREPLACE) != 0) {
        return failed();
      }
      note_removed(source_folder, source->name);
      note_added(target_folder, new_name);
      return {};
    }
    if (mode == RenameMode::keep_existing) return std::unexpected(windows_errors::already_exists);
    if (target->kind != Kind::file || source->kind == Kind::folder) {
      return std::unexpected(windows_errors::access_denied);
    }
    // The file is replaced at once under its stored name, then takes the
    // name as the caller wrote it.
    if (::renameat(source_folder, source->name.c_str(), target_folder, target->name.c_str()) != 0) {
      return failed();
    }
    note_removed(source_folder, source->name);
    if (target->name != new_name &&
        ::renameat2(target_folder, target->name.c_str(), target_folder, new_name.c_str(), RENAME_NOREPLACE) != 0) {
      return failed();
    }
    note_removed(target_folder, target->name);
    note_added(target_folder, new_name);
    return {};
  }

  std::expected<std::unique_ptr<FileReader>, WindowsError> open_reader(std::string_view path) const override {
    const auto entry = locate_existing(path);
    if (!entry) return std::unexpected(entry.error());
    if (entry->kind != Kind::file) return std::unexpected(windows_errors::access_denied);
    UniqueFd file = open_beneath(entry->folder.get(), entry->name.c_str(), O_RDONLY);
    if (!file) return failed();
    return std::make_unique<SandboxReader>(std::move(file));
  }

  std::expected<std::unique_ptr<FileWriter>, WindowsError> open_writer(
      std::string_view path, Durability durability = Durability::flushed) override {
    auto entry = locate_file_to_write(path);
    if (!entry) return std::unexpected(entry.error());
    auto temporary = open_temporary(entry->folder.get(), entry->name);
    if (!temporary) return std::unexpected(temporary.error());
    sweep_left_files(entry->folder.get());
    // A replaced file keeps its mode: the new content takes the old one's place.
    if (entry->kind == Kind::file && ::fchmod(temporary->file.get(), entry->info.st_mode & 07777) != 0) {
      const auto error = failed();
      ::unlinkat(entry->folder.get(), temporary->name.c_str(), 0);
      return error;
    }
    return std::make_unique<SandboxWriter>(std::move(entry->folder), std::move(entry->name), std::move(temporary->name),
                                           std::move(temporary->file), durability);
  }

  std::expected<std::unique_ptr<UpdateLock>, WindowsError> lock_for_update(std::string_view path) override {
    const auto full = full_path(path);
    if (!full) return std::unexpected(full.error());
    auto entry = locate_file_to_write(path);
    if (!entry) return std::unexpected(entry.error());
    std::unique_lock in_process(update_mutex(fold_windows_name(full->text())));
    std::string name = own_name_beside(entry->name, ".lock");
    auto lock_file = lock_file_beside(entry->folder.get(), name);
    if (!lock_file) return std::unexpected(lock_file.error());
    return std::make_unique<SandboxUpdateLock>(std::move(in_process), std::move(entry->folder), std::move(name),
                                               *std::move(lock_file));
  }

  std::unique_ptr<FolderNameScope> hold_folder_names() override { return std::make_unique<SandboxFolderNameScope>(); }

  std::expected<FileTimes, WindowsError> times(std::string_view path) const override {
    const auto entry = locate_existing(path);
    if (!entry) return std::unexpected(entry.error());
    struct statx info {};
    if (::statx(entry->folder.get(), entry->name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_ATIME | STATX_MTIME | STATX_BTIME,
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
    if (::utimensat(entry->folder.get(), entry->name.c_str(), values, AT_SYMLINK_NOFOLLOW) != 0) return failed();
    return {};
  }

  std::expected<std::unique_ptr<InPlaceWriter>, WindowsError> create_file(std::string_view path) override {
    auto entry = locate_file_to_write(path);
    if (!entry) return std::unexpected(entry.error());
    UniqueFd file = open_beneath(entry->folder.get(), entry->name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!file) return failed();
    note_added(entry->folder.get(), entry->name);
    return std::make_unique<SandboxInPlaceWriter>(std::move(entry->folder), std::move(file));
  }

 private:
  // A missing drive is a missing path, as on Windows.
  std::expected<UniqueFd, WindowsError> open_drive(char drive) const {
    return open_folder_beneath(root_.get(), std::string(1, drive));
  }

  // The folder holding a path's last name, and that name looked up.
  std::expected<Entry, WindowsError> locate(const WindowsPath& path) const {
    auto folder = open_drive(path.drive);
    if (!folder) return std::unexpected(folder.error());
    for (std::size_t i = 0; i + 1 < path.names.size(); ++i) {
      Entry step{std::move(*folder), path.names[i]};
      if (auto found = look_up(step); !found) return std::unexpected(found.error());
      if (step.kind == Kind::missing || step.kind == Kind::file) {
        return std::unexpected(windows_errors::path_not_found);
      }
      if (step.kind == Kind::other) return std::unexpected(windows_errors::access_denied);
      folder = open_folder_beneath(step.folder.get(), step.name);
      if (!folder) return std::unexpected(folder.error());
    }
    Entry entry{std::move(*folder), path.names.back()};
    if (auto found = look_up(entry); !found) return std::unexpected(found.error());
    return entry;
  }

  // Walks a path from its drive down. Answers the entry it names, or at the
  // first link on the way the path the link leads to, the rest of `path`
  // appended.
  std::expected<std::variant<Entry, WindowsPath>, WindowsError> walk_to_link(const WindowsPath& path) const {
    auto folder = open_drive(path.drive);
    if (!folder) return std::unexpected(folder.error());
    for (std::size_t i = 0;; ++i) {
      Entry step{std::move(*folder), path.names[i]};
      if (auto found = look_up(step); !found) return std::unexpected(found.error());
      if (step.kind == Kind::other && S_ISLNK(step.info.st_mode)) {
        auto target = link_target(step, WindowsPath{path.drive, {path.names.begin(), path.names.begin() + i}});
        if (!target) return std::unexpected(target.error());
        for (std::size_t rest = i + 1; rest < path.names.size(); ++rest) *target += "\\" + path.names[rest];
        auto joined = parse_windows_path(*target);
        if (!joined) return std::unexpected(joined.error());
        return *std::move(joined);
      }
      if (i + 1 == path.names.size()) return step;
      if (step.kind == Kind::missing || step.kind == Kind::file) {
        return std::unexpected(windows_errors::path_not_found);
      }
      if (step.kind == Kind::other) return std::unexpected(windows_errors::access_denied);
      folder = open_folder_beneath(step.folder.get(), step.name);
      if (!folder) return std::unexpected(folder.error());
    }
  }

  // A link's target as a Windows path text, taken from `folder` (the link's own).
  static std::expected<std::string, WindowsError> link_target(const Entry& link, const WindowsPath& folder) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(link.folder.get(), link.name.c_str(), target.data(), target.size());
    if (length < 0) return failed();
    target.resize(static_cast<std::size_t>(length));
    if (is_absolute_windows_path(target)) return target;
    const bool from_drive_root = !target.empty() && (target[0] == '\\' || target[0] == '/');
    if (from_drive_root) return std::string(1, folder.drive) + ":" + target;
    return folder.text() + "\\" + target;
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
    return open_folder_beneath(entry->folder.get(), entry->name);
  }

  // The same name in the same folder (a case-only rename), not merely
  // another link to the same file.
  static bool same_entry(const Entry& a, const Entry& b) {
    struct stat folder_a {
    }, folder_b{};
    return b.kind != Kind::missing && a.name == b.name && ::fstat(a.folder.get(), &folder_a) == 0 &&
           ::fstat(b.folder.get(), &folder_b) == 0 && folder_a.st_dev == folder_b.st_dev &&
           folder_a.st_ino == folder_b.st_ino;
  }

  // Removes a folder's content first; links are removed, never entered.
  static std::expected<void, WindowsError> remove_entry(int folder, const std::string& name, Kind kind) {
    if (kind == Kind::folder) {
      const auto inner = open_folder_beneath(folder, name);
      if (!inner) return std::unexpected(inner.error());
      const auto names = folder_names(inner->get());
      if (!names) return std::unexpected(names.error());
      for (const auto& child : *names) {
        struct stat info {};
        if (::fstatat(inner->get(), child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return failed();
        if (auto removed = remove_entry(inner->get(), child, kind_of(info)); !removed) return removed;
      }
    }
    if (::unlinkat(folder, name.c_str(), kind == Kind::folder ? AT_REMOVEDIR : 0) != 0) {
      return failed();
    }
    note_removed(folder, name);
    return {};
  }

  // One per file updated so far, by its folded full path.
  std::mutex& update_mutex(const std::string& folded_path) {
    std::lock_guard lock(update_mutexes_guard_);
    auto& mutex = update_mutexes_[folded_path];
    if (!mutex) mutex = std::make_unique<std::mutex>();
    return *mutex;
  }

  const UniqueFd root_;
  const WindowsPath working_folder_;
  std::mutex update_mutexes_guard_;
  std::map<std::string, std::unique_ptr<std::mutex>> update_mutexes_;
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
  auto files = std::make_shared<SandboxFileSystem>(std::move(root), *std::move(working_folder));
  if (auto seeded = seed_windows_folders(*files, settings.temp_folder); !seeded) {
    return failure("seeding the system folders failed with Windows error " + std::to_string(seeded.error().code));
  }
  if (auto made = create_folders(*files, settings.working_folder); !made) {
    return failure("creating the working folder failed with Windows error " + std::to_string(made.error().code));
  }
  return files;
}

}  // namespace tarvelix::platform

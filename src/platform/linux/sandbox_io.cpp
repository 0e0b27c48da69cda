#include "platform/linux/sandbox_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/linux/windows_error_from_errno.h"

namespace tarvelix::platform {

WindowsError file_error(int error) { return windows_error_from_errno(error, ErrnoContext::file); }
std::unexpected<WindowsError> failed() { return std::unexpected(file_error(errno)); }

std::optional<FolderId> folder_id(int folder) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return std::nullopt;
  return FolderId{info.st_dev, info.st_ino};
}

std::optional<FolderId> folder_id(const SandboxFolder& folder) {
  return folder.id ? folder.id : folder_id(folder.fd.get());
}

UniqueFd open_beneath(int folder, const char* name, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
  const bool makes_file = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  how.mode = makes_file ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = 0;
  do {
    fd = ::syscall(SYS_openat2, folder, name, &how, sizeof how);
  } while (fd < 0 && errno == EAGAIN);
  return UniqueFd(static_cast<int>(fd));
}

std::unexpected<WindowsError> open_beneath_failed() {
  return std::unexpected(errno == EXDEV ? windows_errors::access_denied : file_error(errno));
}

std::expected<UniqueFd, WindowsError> open_plain_file_beneath(int folder, const char* name, int flags, mode_t mode) {
  UniqueFd file = open_beneath(folder, name, flags | O_NONBLOCK, mode);
  // A pipe without a reader refuses a writer that does not wait: ENXIO.
  if (!file) return errno == ENXIO ? std::unexpected(windows_errors::access_denied) : open_beneath_failed();
  struct stat found {};
  if (::fstat(file.get(), &found) != 0) return failed();
  if (!S_ISREG(found.st_mode)) return std::unexpected(windows_errors::access_denied);
  const int status = ::fcntl(file.get(), F_GETFL);
  if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return failed();
  return file;
}

std::expected<UniqueFd, WindowsError> open_folder_beneath(int folder, const std::string& name) {
  UniqueFd fd = open_beneath(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
  if (!fd && (errno == ENOENT || errno == ENOTDIR)) return std::unexpected(windows_errors::path_not_found);
  if (!fd) return open_beneath_failed();
  return fd;
}

std::string descriptor_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string current_path(int fd) {
  char path[PATH_MAX];
  const ssize_t length = ::readlink(descriptor_link(fd).c_str(), path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof path) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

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

std::expected<void, WindowsError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failed();
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

std::expected<std::size_t, WindowsError> read_at(int fd, std::uint64_t offset, std::span<char> buffer) {
  ssize_t count = 0;
  do {
    count = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
  } while (count < 0 && errno == EINTR);
  if (count < 0) return std::unexpected(errno == EINVAL ? windows_errors::negative_seek : file_error(errno));
  return static_cast<std::size_t>(count);
}

std::expected<UniqueFd, WindowsError> open_unnamed_beneath(int folder, int flags, mode_t mode) {
  UniqueFd file = open_beneath(folder, ".", O_TMPFILE | flags, mode);
  if (file) return file;
  // A kernel without O_TMPFILE reads it as O_DIRECTORY: EISDIR.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return UniqueFd();
  return failed();
}

FileTime time_of(std::int64_t seconds, std::int64_t nanoseconds) {
  using Steps = FileTime::duration;
  constexpr std::int64_t steps_per_second = Steps::period::den;
  constexpr std::int64_t latest_second = FileTime::max().time_since_epoch().count() / steps_per_second;
  if (seconds >= latest_second) return FileTime::max();
  if (seconds <= -latest_second) return FileTime::min();
  return FileTime(Steps(seconds * steps_per_second + nanoseconds / 100));
}

timespec timespec_of(const std::optional<FileTime>& time) {
  if (!time) return {0, UTIME_OMIT};
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time->time_since_epoch());
  const auto nanoseconds = std::chrono::nanoseconds(time->time_since_epoch() - seconds);
  return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

}  // namespace tarvelix::platform

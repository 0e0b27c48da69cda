#include "core/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvelix::core {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::unexpected<std::string> failed(std::string_view step, const std::filesystem::path& path) {
  return std::unexpected(std::string(step) + " " + path.string() + " failed: " + std::strerror(errno));
}

// Whether a new file was made; the descriptor closed here is the only one
// of that file, so no lock goes with it.
std::expected<bool, std::string> create_if_missing(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno != EEXIST) return failed("creating", path);
  return false;
}

std::expected<void, std::string> narrow(int path_fd, const std::filesystem::path& path) {
  struct stat info {};
  if (::fstat(path_fd, &info) != 0) return failed("reading the mode of", path);
  if (S_ISLNK(info.st_mode)) return std::unexpected(path.string() + " is a link, not a file");
  if (!S_ISREG(info.st_mode)) return std::unexpected(path.string() + " is not a regular file");
  if ((info.st_mode & 07777) == 0600) return {};
  // The file the descriptor names, not whatever the path names by now.
  const std::string same_file = "/proc/self/fd/" + std::to_string(path_fd);
  if (::chmod(same_file.c_str(), 0600) != 0) return failed("narrowing the mode of", path);
  return {};
}

}  // namespace

std::error_code create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  }
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error) && !error) error = std::make_error_code(std::errc::not_a_directory);
  return error;
}

std::expected<void, std::string> make_file_private(const std::filesystem::path& path, bool create) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected(path.string() + " holds a NUL character");
  if (create) {
    auto made = create_if_missing(path);
    if (!made) return std::unexpected(made.error());
    if (*made) return {};
  }
  // An O_PATH descriptor names the file without opening it: closing it drops
  // none of the process's locks, and a FIFO does not wait for a peer.
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (!create && errno == ENOENT) return {};
    return failed("opening", path);
  }
  auto narrowed = narrow(fd, path);
  ::close(fd);
  return narrowed;
}

}  // namespace tarvelix::core

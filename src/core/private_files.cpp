#include "core/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarvelix::core {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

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

std::error_code make_file_private(const std::filesystem::path& path, bool create) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return !create && errno == ENOENT ? std::error_code() : last_error();
  // Non-blocking, so that a FIFO planted at the path cannot hang the open. A
  // file made by an earlier run with a wider mode is narrowed too.
  const std::error_code error = ::fchmod(fd, 0600) == 0 ? std::error_code() : last_error();
  ::close(fd);
  return error;
}

}  // namespace tarvelix::core

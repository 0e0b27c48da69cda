#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tarvelix::platform {

std::expected<FileLock, std::string> FileLock::open(const std::filesystem::path& path) {
  // flock, not fcntl: its lock belongs to the open file, so two objects of
  // one process exclude each other too.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("opening " + path.string() + " failed: " + std::strerror(errno));
  return FileLock(path, fd);
}

FileLock::FileLock(FileLock&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> FileLock::lock() {
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected("locking " + path_.string() + " failed: " + std::strerror(errno));
  }
  return {};
}

void FileLock::unlock() { (void)::flock(fd_, LOCK_UN); }

}  // namespace tarvelix::platform

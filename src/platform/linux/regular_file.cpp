#include "platform/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tarvelix::platform {

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<RegularFile, int> open_regular_file(const std::filesystem::path& path, int flags, Links links,
                                                  mode_t mode) {
  // The system would cut such a name short at the NUL and reach another file.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(EINVAL);
  // Non-blocking, so that opening a FIFO returns at once; it changes nothing
  // for a regular file.
  flags |= O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::refuse) {
    // Looked at before the open: closing a descriptor of a file drops every
    // POSIX lock the process holds on it, so a second name of a file that
    // other code here keeps open (a database) must not be opened at all.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) && named.st_nlink > 1) {
      return std::unexpected(EMLINK);
    }
    flags |= O_NOFOLLOW;
  }
  RegularFile file;
  file.handle = FileHandle(::open(path.c_str(), flags, mode));
  if (file.handle.fd() < 0) return std::unexpected(errno);
  if (::fstat(file.handle.fd(), &file.info) != 0) return std::unexpected(errno);
  if (S_ISDIR(file.info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(file.info.st_mode)) return std::unexpected(EINVAL);
  return file;
}

std::expected<std::string, int> read_to_end(const FileHandle& file, std::uint64_t limit) {
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.fd(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) return content;
    if (content.size() + static_cast<std::size_t>(got) > limit) return std::unexpected(EFBIG);
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace tarvelix::platform

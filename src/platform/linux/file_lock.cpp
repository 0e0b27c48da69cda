#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>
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

// flock has no time limit of its own: tried without waiting, with pauses
// that grow to a fiftieth of a second, a small cost beside the change that
// the other holder is making.
std::expected<bool, std::string> FileLock::lock_until(std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::microseconds(500);
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected("locking " + path_.string() + " failed: " + std::strerror(errno));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(20'000));
  }
  return true;
}

void FileLock::unlock() { (void)::flock(fd_, LOCK_UN); }

// In decimal, so that the lock file reads as what it is.
std::expected<std::uint64_t, std::string> FileLock::changes() const {
  char text[24];
  ssize_t size = -1;
  do {
    size = ::pread(fd_, text, sizeof text, 0);
  } while (size < 0 && errno == EINTR);
  if (size < 0) return std::unexpected("reading " + path_.string() + " failed: " + std::strerror(errno));
  std::uint64_t count = 0;
  // Anything but a count (an empty file, too) counts as none.
  (void)std::from_chars(text, text + size, count);
  return count;
}

std::expected<void, std::string> FileLock::set_changes(std::uint64_t count) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text - 1, count).ptr;
  *end = '\n';
  const auto size = static_cast<std::size_t>(end + 1 - text);
  ssize_t written = -1;
  do {
    written = ::pwrite(fd_, text, size, 0);
  } while (written < 0 && errno == EINTR);
  // The cut drops what a longer text there before left after the count.
  const bool done = written == static_cast<ssize_t>(size) && ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
  if (!done) {
    const char* reason = written >= 0 && written < static_cast<ssize_t>(size) ? "short write" : std::strerror(errno);
    return std::unexpected("writing " + path_.string() + " failed: " + reason);
  }
  return {};
}

}  // namespace tarvelix::platform

#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace tarvelix::platform {
namespace {

std::string failed_step(std::string_view step) { return std::string(step) + ": " + std::strerror(errno); }

}  // namespace

std::expected<void, std::string> check_private_folder(const std::filesystem::path& folder) {
  // Checked without following a link, whether we made it just now or not:
  // another user may have put something in its place first.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(failed_step("stat " + folder.string()));
  if (S_ISLNK(info.st_mode)) return std::unexpected(folder.string() + " is a link, not a folder");
  if (!S_ISDIR(info.st_mode)) return std::unexpected(folder.string() + " is not a folder");
  if (info.st_uid != ::geteuid()) return std::unexpected(folder.string() + " belongs to another user");
  return {};
}

std::expected<void, std::string> check_closed_to_others(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(failed_step("stat " + folder.string()));
  if ((info.st_mode & 0077) != 0) return std::unexpected(folder.string() + " is open to other users");
  return {};
}

std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(failed_step("cannot create " + built.string()));
    }
  }
  return check_private_folder(folder);
}

std::expected<ExclusiveFileLock, std::string> ExclusiveFileLock::acquire(const std::filesystem::path& path) {
  ExclusiveFileLock lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd_ < 0) return std::unexpected(failed_step("open " + path.string()));
  while (::flock(lock.fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(failed_step("flock " + path.string()));
  }
  return lock;
}

ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tarvelix::platform

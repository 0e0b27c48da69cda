#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <vector>

namespace tarvelix::platform {
namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, std::string_view reason) {
  return std::string(what) + " " + path.string() + " failed: " + std::string(reason);
}

// Writes all of the pieces to `fd`, as many at a call as it takes.
bool write_pieces(int fd, std::span<const std::string_view> pieces) {
  std::vector<iovec> rest;
  for (const auto piece : pieces) {
    if (!piece.empty()) rest.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  for (auto next = rest.begin(); next != rest.end();) {
    const auto count = std::min<std::ptrdiff_t>(rest.end() - next, IOV_MAX);
    ssize_t written = ::writev(fd, &*next, static_cast<int>(count));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    for (; next != rest.end() && static_cast<std::size_t>(written) >= next->iov_len; ++next) written -= next->iov_len;
    if (next != rest.end()) {
      next->iov_base = static_cast<char*>(next->iov_base) + written;
      next->iov_len -= static_cast<std::size_t>(written);
    }
  }
  return true;
}

// Writes the pieces to a new file of a name no other writer has (mode 0600)
// beside `path`; its path, or the failure.
std::expected<std::filesystem::path, std::string> write_temporary_file(const std::filesystem::path& path,
                                                                       std::span<const std::string_view> pieces) {
  std::string name = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("creating a temporary file beside", path, std::strerror(errno)));
  const auto failed = [&](int error) {
    ::close(fd);
    ::unlink(name.c_str());
    return std::unexpected(failure("writing", name, std::strerror(error)));
  };
  if (::fchmod(fd, 0600) != 0) return failed(errno);
  if (!write_pieces(fd, pieces)) return failed(errno);
  if (::fsync(fd) != 0) return failed(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(name.c_str());
    return std::unexpected(failure("writing", name, std::strerror(error)));
  }
  return std::filesystem::path(name);
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  return write_file_atomically(path, std::span(&text, 1));
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::span<const std::string_view> pieces) {
  const auto temporary = write_temporary_file(path, pieces);
  if (!temporary) return std::unexpected(temporary.error());
  std::error_code error;
  std::filesystem::rename(*temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(*temporary, ignored);
    return std::unexpected(failure("replacing", path, error.message()));
  }
  // The rename itself reaches the disk with its folder.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return std::unexpected(failure("replacing", path, std::strerror(errno)));
  const bool flushed = ::fsync(folder_fd) == 0;
  const std::string reason = flushed ? "" : std::strerror(errno);
  ::close(folder_fd);
  if (!flushed) return std::unexpected(failure("replacing", path, reason));
  return {};
}

// Read at once into a string of the file's size: the machine file is read
// again before each change, and a stream would copy it three times over.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  std::string text;
  if (auto read = read_text_file(path, text); !read) return std::unexpected(read.error());
  return text;
}

std::expected<void, std::string> read_text_file(const std::filesystem::path& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("opening", path, std::strerror(errno)));
  struct stat status {};
  // A byte more than the size, so that the read that finds the end needs no more room.
  text.resize(::fstat(fd, &status) == 0 ? static_cast<std::size_t>(status.st_size) + 1 : 4096);
  std::size_t used = 0;
  while (true) {
    if (used == text.size()) text.resize(2 * used);
    const ssize_t count = ::read(fd, text.data() + used, text.size() - used);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(failure("reading", path, std::strerror(error)));
    }
    if (count == 0) break;
    used += static_cast<std::size_t>(count);
  }
  ::close(fd);
  text.resize(used);
  return {};
}

std::expected<void, std::string> read_file_stretches(const std::filesystem::path& path,
                                                     std::span<const FileStretch> stretches) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("opening", path, std::strerror(errno)));
  std::string reason;
  for (const auto& [offset, room] : stretches) {
    for (std::size_t used = 0; used < room.size() && reason.empty();) {
      const ssize_t count = ::pread(fd, room.data() + used, room.size() - used, static_cast<off_t>(offset + used));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) reason = std::strerror(errno);
      if (count == 0) reason = "it ends before the stretch read";
      if (count > 0) used += static_cast<std::size_t>(count);
    }
  }
  ::close(fd);
  if (!reason.empty()) return std::unexpected(failure("reading", path, reason));
  return {};
}

std::optional<FileVersion> file_version(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  constexpr std::int64_t ns_per_second = 1'000'000'000;
  return FileVersion{
      .device = status.st_dev,
      .inode = status.st_ino,
      .size = status.st_size,
      .modified_ns = status.st_mtim.tv_sec * ns_per_second + status.st_mtim.tv_nsec,
      .changed_ns = status.st_ctim.tv_sec * ns_per_second + status.st_ctim.tv_nsec,
  };
}

}  // namespace tarvelix::platform

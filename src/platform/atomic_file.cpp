#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tarvelix::platform {
namespace {

std::string failure(std::string_view what, const std::filesystem::path& path,
                    std::string_view reason) {
  return std::string(what) + " " + path.string() + " failed: " + std::string(reason);
}

// The file only our user may open (0600, also when a file with a wider mode
// was left at the path); a link at the path is not followed.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    const std::string reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return std::unexpected(failure("creating", path, reason));
  }
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      const std::string reason = std::strerror(errno);
      ::close(fd);
      return std::unexpected(failure("writing", path, reason));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    return std::unexpected(failure("writing", path, reason));
  }
  if (::close(fd) != 0) return std::unexpected(failure("writing", path, std::strerror(errno)));
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view text) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  if (auto written = write_private_file(temporary, text); !written) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return written;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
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

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(failure("opening", path, std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(failure("reading", path, std::strerror(errno)));
  return text.str();
}

}  // namespace tarvelix::platform

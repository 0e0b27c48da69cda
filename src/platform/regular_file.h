#pragma once
// Files that must be regular files: opened without waiting on a FIFO or a
// device and refused when they are anything else, so that a name planted in
// place of a file can neither hang the caller nor feed it without end.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tarvelix::platform {

// A file descriptor, closed with its owner.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct RegularFile {
  FileHandle handle;
  struct stat info {};
};

// `refuse` takes only a file of one name: neither a symbolic link nor a
// file with further (hard) names, which may be another file of this process.
enum class Links { follow, refuse };

// Opens `path` with `flags` (O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, ...)
// and `mode` for a created file. Errors are errno values: ELOOP for a link
// and EMLINK for a file of several names when links are refused, EISDIR for
// a folder, EINVAL for anything else that is not a regular file (ENXIO when
// a FIFO has no reader for a writer).
std::expected<RegularFile, int> open_regular_file(const std::filesystem::path& path, int flags, Links links,
                                                  mode_t mode = 0600);

// The rest of the file from its current offset; EFBIG when it holds more
// than `limit` bytes.
std::expected<std::string, int> read_to_end(const FileHandle& file, std::uint64_t limit = UINT64_MAX);

}  // namespace tarvelix::platform

#pragma once
// Folders and locks of our own user for the host's sockets: a folder the host
// did not create is used or refused, never changed.

#include <expected>
#include <filesystem>
#include <string>

namespace tarvelix::platform {

// Makes `folder` (0700, missing parents as usual) or accepts it when it is a
// real folder, not a link, owned by our effective user and closed to others.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder);

// An exclusive lock on a file (created 0600 when missing), held while the
// object lives; a second taker waits until the first lets go.
class ExclusiveFileLock {
 public:
  static std::expected<ExclusiveFileLock, std::string> acquire(const std::filesystem::path& path);

  ExclusiveFileLock(ExclusiveFileLock&& other) noexcept;
  ExclusiveFileLock& operator=(ExclusiveFileLock&&) = delete;
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  ~ExclusiveFileLock();

 private:
  explicit ExclusiveFileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tarvelix::platform

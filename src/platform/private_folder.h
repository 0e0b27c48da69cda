#pragma once
// Folders and locks of our own user: a folder is created 0700 where missing,
// and an existing one is taken only when it is a real folder (not a link)
// that this user owns. A folder the host did not
// create is used or refused, never changed.

#include <expected>
#include <filesystem>
#include <string>

namespace tarvelix::platform {

// Makes `folder` and its missing parents (each 0700), then checks `folder`
// itself. The error says which folder and why.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder);

// The check alone, for a folder that must exist already.
std::expected<void, std::string> check_private_folder(const std::filesystem::path& folder);

// Refuses a folder that other users can open (for sockets, where the folder
// is the only guard).
std::expected<void, std::string> check_closed_to_others(const std::filesystem::path& folder);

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

#pragma once
// An exclusive lock between processes, taken on a lock file of its own
// (made for our user only, mode 0600) so that it outlives replacements of
// the file it guards. Each FileLock object locks on its own, also against
// another object of the same process.
//
// The lock file also keeps a count of the changes its holders made to what
// it guards, so that a holder tells exactly whether anyone changed it since
// it last looked, whatever the file system's times.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace tarvelix::platform {

class FileLock {
 public:
  static std::expected<FileLock, std::string> open(const std::filesystem::path& path);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

  // Waits until no other holder has it, or until `deadline`: false when
  // another holder still has it then.
  std::expected<bool, std::string> lock_until(std::chrono::steady_clock::time_point deadline);
  void unlock();

  // The count of changes (0 in a lock file that none has counted in yet),
  // read and moved on only while locked.
  std::expected<std::uint64_t, std::string> changes() const;
  std::expected<void, std::string> set_changes(std::uint64_t count);

 private:
  FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace tarvelix::platform

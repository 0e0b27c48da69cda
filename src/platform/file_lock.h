#pragma once
// An exclusive lock between processes, taken on a lock file of its own
// (made for our user only, mode 0600) so that it outlives replacements of
// the file it guards. Each FileLock object locks on its own, also against
// another object of the same process.
//
// The path is checked after each lock: when it no longer names the file
// locked (removed, or replaced by another host), the file it names now is
// opened and locked instead, so that two holders never lock different
// files; a lock file under a second name (a hard link) is first replaced,
// with the lock held, by one of its own. A symbolic link, a FIFO or any
// other kind of file at the path, or a lock file that cannot be written,
// fails with a text naming the path and what is wrong.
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
  // another holder still has it then. The file locked is the one the path
  // names at that moment.
  std::expected<bool, std::string> lock_until(std::chrono::steady_clock::time_point deadline);
  void unlock();

  // The count of changes and the stamp of the write that moved it on last
  // (0 in a lock file that none has counted in yet; a stamp of 0 where a
  // host wrote the count alone), read and moved on only while locked.
  struct Changes {
    std::uint64_t count = 0;
    std::uint64_t stamp = 0;
    friend bool operator==(const Changes&, const Changes&) = default;
  };
  std::expected<Changes, std::string> changes() const;
  // Moves the count on, with a stamp drawn at random: a count set back (an
  // older lock file restored) and counted on again never reads as one seen
  // before. What it wrote.
  std::expected<Changes, std::string> count_change(const Changes& last);

 private:
  FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  // Locked: whether the path names the locked file, its only name.
  std::expected<bool, std::string> names_locked_file();

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace tarvelix::platform

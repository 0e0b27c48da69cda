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
// flock keeps no queue, so that a holder that takes the lock again the
// moment it lets go could keep the others from it for good: a holder that
// waits asks for its turn with a shared record lock (an open file's, which
// leaves the flock alone) on one byte of the file, and one that comes for
// the lock while another asks lets that one go first, for a bounded time.
//
// A holder may keep a short text of its own in the lock file, read and
// replaced through the lock while it is held; the lock knows nothing of
// what it says.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tarvelix::platform {

class FileLock {
 public:
  // What a replacement of a lock file with a second name holds: the text
  // `carry` makes of the first kCarriedContent bytes of the old content, so
  // that a holder's text outlives the replacement and no byte of the file
  // the second name leads to (perhaps one outside the folder) is copied.
  using Carry = std::string (*)(std::string_view content);
  static constexpr std::size_t kCarriedContent = 48;

  // The byte a waiting holder locks to ask for its turn, and how long one
  // that comes for the lock lets it go first: a turn comes within a poll's
  // pause once the lock is free, unless the one asking has stopped.
  static constexpr std::int64_t kTurnByte = std::int64_t{1} << 30;
  static constexpr std::chrono::milliseconds kTurnWait{250};

  static std::expected<FileLock, std::string> open(const std::filesystem::path& path, Carry carry);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

  // Waits until no other holder has it, or until `deadline`: false when
  // another holder still has it then. The file locked is the one the path
  // names at that moment.
  std::expected<bool, std::string> lock_until(std::chrono::steady_clock::time_point deadline);
  void unlock();

  // The first bytes of the lock file's content, as many as `room` holds,
  // read into it.
  std::expected<std::string_view, std::string> read_content(std::span<char> room) const;
  // Makes `text` the lock file's whole content.
  std::expected<void, std::string> replace_content(std::string_view text);

 private:
  FileLock(std::filesystem::path path, Carry carry, int fd) : path_(std::move(path)), carry_(carry), fd_(fd) {}

  // Locked: whether the path names the locked file, its only name.
  std::expected<bool, std::string> names_locked_file();

  std::filesystem::path path_;
  Carry carry_;
  int fd_ = -1;
};

}  // namespace tarvelix::platform

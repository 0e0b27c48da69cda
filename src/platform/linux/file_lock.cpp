#include "platform/file_lock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace tarvelix::platform {
namespace {

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a plain file";
}

// The lock file at `path`, made when there is none; never through a
// symbolic link, and never a FIFO or a device, which an open could wait on
// or a read could not seek in.
std::expected<int, std::string> open_lock_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
      const auto kind = S_ISLNK(status.st_mode) ? std::string("a symbolic link") : kind_of(status.st_mode);
      return std::unexpected("lock file " + path.string() + " is not a plain file: it is " + kind);
    }
    return std::unexpected("lock file " + path.string() + " cannot be written: " + std::strerror(error));
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::unexpected("lock file " + path.string() + " is not a plain file: it is " + kind_of(status.st_mode));
  }
  return fd;
}

// The lock file's byte that asks for a turn, as a record lock of `type`.
struct flock turn_byte(short type) {
  struct flock turn {};
  turn.l_type = type;
  turn.l_whence = SEEK_SET;
  turn.l_start = FileLock::kTurnByte;
  turn.l_len = 1;
  return turn;
}

// Whether another open of the lock file asks for its turn.
bool others_ask_turn(int fd) {
  auto probe = turn_byte(F_WRLCK);
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// A waiting holder's request for its turn, made at its first miss and
// withdrawn when the wait ends, however it ends.
class TurnRequest {
 public:
  explicit TurnRequest(int fd) : fd_(fd) {}
  TurnRequest(const TurnRequest&) = delete;
  TurnRequest& operator=(const TurnRequest&) = delete;
  ~TurnRequest() {
    if (!asking_) return;
    auto turn = turn_byte(F_UNLCK);
    ::fcntl(fd_, F_OFD_SETLK, &turn);
  }

  void ask() {
    if (asking_) return;
    auto turn = turn_byte(F_RDLCK);
    asking_ = ::fcntl(fd_, F_OFD_SETLK, &turn) == 0;
  }

 private:
  const int fd_;
  bool asking_ = false;
};

}  // namespace

std::expected<FileLock, std::string> FileLock::open(const std::filesystem::path& path, Carry carry) {
  // flock, not fcntl: its lock belongs to the open file, so two objects of
  // one process exclude each other too.
  auto fd = open_lock_file(path);
  if (!fd) return std::unexpected(fd.error());
  return FileLock(path, carry, *fd);
}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), carry_(other.carry_), fd_(std::exchange(other.fd_, -1)) {}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

// flock has no time limit of its own: tried without waiting, with pauses
// that grow to a millisecond, asking for a turn meanwhile; one thread of a
// process polls, the others wait in turn behind it.
std::expected<bool, std::string> FileLock::lock_until(std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::microseconds(50);
  const auto grow_pause = [&] {
    const auto now = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(1000));
  };
  // Those who ask for their turn go first.
  for (const auto yield_until = std::min(deadline, std::chrono::steady_clock::now() + kTurnWait);
       others_ask_turn(fd_) && std::chrono::steady_clock::now() < yield_until;) {
    grow_pause();
  }
  while (true) {
    {
      TurnRequest turn(fd_);
      while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK)
          return std::unexpected("locking " + path_.string() + " failed: " + std::strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline) return false;
        turn.ask();
        grow_pause();
      }
    }
    auto named = names_locked_file();
    if (!named || *named) {
      if (!named) unlock();
      return named;
    }
    // Another file is at the path now (the lock file was removed or
    // replaced): its lock is the one that counts.
    unlock();
    auto fd = open_lock_file(path_);
    if (!fd) return std::unexpected(fd.error());
    ::close(std::exchange(fd_, *fd));
  }
}

// Whether the path still names the file locked, under that one name: a
// second name (a hard link planted there, perhaps to a file outside the
// folder) is replaced, with the lock held, by a file of its own, so that
// no content is ever written through it.
std::expected<bool, std::string> FileLock::names_locked_file() {
  struct stat locked {};
  struct stat named {};
  if (::fstat(fd_, &locked) != 0)
    return std::unexpected("locking " + path_.string() + " failed: " + std::strerror(errno));
  if (::lstat(path_.c_str(), &named) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected("locking " + path_.string() + " failed: " + std::strerror(errno));
  }
  if (named.st_dev != locked.st_dev || named.st_ino != locked.st_ino) return false;
  if (locked.st_nlink == 1) return true;
  char room[kCarriedContent];
  const auto content = read_content(room);
  if (!content) return std::unexpected(content.error());
  const auto text = carry_(*content);
  std::string name = path_.string() + ".XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected("replacing lock file " + path_.string() + " failed: " + std::strerror(errno));
  const bool written =
      ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(name.c_str(), path_.c_str()) != 0) {
    const int failure = written ? errno : error;
    ::unlink(name.c_str());
    return std::unexpected("lock file " + path_.string() +
                           " has a second name and cannot be replaced: " + std::strerror(failure));
  }
  return false;
}

void FileLock::unlock() { (void)::flock(fd_, LOCK_UN); }

std::expected<std::string_view, std::string> FileLock::read_content(std::span<char> room) const {
  ssize_t size = -1;
  do {
    size = ::pread(fd_, room.data(), room.size(), 0);
  } while (size < 0 && errno == EINTR);
  if (size < 0) return std::unexpected("lock file " + path_.string() + " cannot be read: " + std::strerror(errno));
  return std::string_view(room.data(), static_cast<std::size_t>(size));
}

std::expected<void, std::string> FileLock::replace_content(std::string_view text) {
  ssize_t written = -1;
  do {
    written = ::pwrite(fd_, text.data(), text.size(), 0);
  } while (written < 0 && errno == EINTR);
  // The cut drops what a longer text there before left after this one.
  const auto size = static_cast<ssize_t>(text.size());
  if (written != size || ::ftruncate(fd_, size) != 0) {
    const char* reason = written >= 0 && written < size ? "short write" : std::strerror(errno);
    return std::unexpected("lock file " + path_.string() + " cannot be written: " + reason);
  }
  return {};
}

}  // namespace tarvelix::platform

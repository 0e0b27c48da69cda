#pragma once
// Another process holding a file's lock: util-linux's flock, which takes
// the lock (flock(2), exclusive) on an existing file and holds it while the
// cat it runs waits on an input only this object writes to.

#include <sys/types.h>

#include <filesystem>

namespace tarvelix::test_support {

class FileLockHolder {
 public:
  // Returns once the other process holds the lock; holds() says whether it
  // came to.
  explicit FileLockHolder(const std::filesystem::path& file);
  ~FileLockHolder();  // lets go
  FileLockHolder(const FileLockHolder&) = delete;
  FileLockHolder& operator=(const FileLockHolder&) = delete;

  bool holds() const { return holds_; }
  // Ends the other process, and with it the lock.
  void let_go();

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;
  bool holds_ = false;
};

}  // namespace tarvelix::test_support

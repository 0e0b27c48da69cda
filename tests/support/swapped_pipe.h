#pragma once
// A neighbour with write access to a folder, exchanging a pipe with a file
// under the file's name again and again (renameat2 RENAME_EXCHANGE), so that
// a call that looked at the name and found a plain file may open the pipe.
// A blocking open of a pipe waits for a partner for ever: the calls run on
// a thread of their own, and one left waiting is woken so that the test can
// end and report it.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/eventually.h"

namespace tarvelix::test_support {

class SwappedPipe {
 public:
  // The pipe is made beside the file, or at `pipe` (in another folder, even
  // outside the drives, which the exchange then moves the file to).
  explicit SwappedPipe(std::filesystem::path file, std::filesystem::path pipe = {})
      : file_(std::move(file)),
        pipe_(pipe.empty() ? std::filesystem::path(file_.string() + ".pipe") : std::move(pipe)) {
    if (::mkfifo(pipe_.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + pipe_.string());
    swapper_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, pipe_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
      }
      if (swaps_ % 2 == 1) ::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, pipe_.c_str(), RENAME_EXCHANGE);
    });
  }
  ~SwappedPipe() {
    swapper_.request_stop();
    swapper_.join();
    std::filesystem::remove(pipe_);
  }
  SwappedPipe(const SwappedPipe&) = delete;
  SwappedPipe& operator=(const SwappedPipe&) = delete;

  // Whether `calls` all answered while the swapping went on.
  bool all_answer(const std::function<void()>& calls, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    std::atomic<bool> done = false;
    std::jthread caller([&] {
      calls();
      done = true;
    });
    if (eventually([&] { return done.load(); }, limit)) return true;
    ::signal(SIGPIPE, SIG_IGN);  // a woken writer may find no reader left
    while (!done) wake_waiters();
    return false;
  }

  long swaps() const { return swaps_; }

 private:
  // An open for reading and writing of a pipe never waits, and lets both
  // kinds of waiting opens go on.
  void wake_waiters() {
    for (const auto& name : {file_, pipe_}) {
      const int fd = ::open(name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }

  const std::filesystem::path file_;
  const std::filesystem::path pipe_;
  std::atomic<long> swaps_ = 0;
  std::jthread swapper_;
};

}  // namespace tarvelix::test_support

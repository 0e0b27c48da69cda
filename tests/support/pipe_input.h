#pragma once
// Input that stays open until the test closes it, like a page that is still
// there: a real pipe read through an istream.

#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <istream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace tarvelix::test_support {

class PipeInput {
 public:
  PipeInput() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    write_fd_ = fds[1];
    buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fds[0], std::ios::in);
    stream_ = std::make_unique<std::istream>(buffer_.get());
  }
  ~PipeInput() { close(); }
  PipeInput(const PipeInput&) = delete;
  PipeInput& operator=(const PipeInput&) = delete;

  std::istream& stream() { return *stream_; }
  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    std::lock_guard g(mutex_);
    if (::write(write_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("pipe write failed");
    }
  }
  void close() {
    std::lock_guard g(mutex_);
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }

 private:
  std::mutex mutex_;
  int write_fd_ = -1;
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
  std::unique_ptr<std::istream> stream_;
};

}  // namespace tarvelix::test_support

#include "platform/linux/unix_pipe_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "core/thread.h"
#include "platform/linux/windows_error_from_errno.h"
#include "platform/windows/os_error_text.h"

namespace tarvelix::platform {
namespace {

constexpr std::size_t kLengthBytes = 4;

WindowsError error_of(int error) {
  if (error == EPIPE) return windows_errors::no_data;
  if (error == ECONNRESET) return windows_errors::broken_pipe;
  return windows_error_from_errno(error, ErrnoContext::file);
}

class UnixPipeConnection final : public PipeConnection {
 public:
  UnixPipeConnection(UniqueFd socket, UniqueFd wake) : socket_(std::move(socket)), wake_(std::move(wake)) {}

  ~UnixPipeConnection() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    signal_wake();
    if (thread_.joinable()) thread_.join();
  }

  std::expected<void, std::string> start_thread() {
    auto thread = core::spawn_thread({.name = "pipe-io"}, [this] { run(); });
    if (!thread) return std::unexpected(thread.error());
    thread_ = std::move(*thread);
    return {};
  }

  // Framing is always by message, so there is nothing to switch.
  std::expected<void, WindowsError> use_message_reads() override { return {}; }

  std::expected<std::unique_ptr<PipeIo>, PipeIoStartError> start_write(std::span<const char> message) override {
    if (message.size() > UINT32_MAX) {
      return std::unexpected(PipeIoStartError{PipeIoStartError::Step::call, windows_errors::invalid_parameter});
    }
    return start({.write = true, .message = message});
  }

  std::expected<std::unique_ptr<PipeIo>, PipeIoStartError> start_read(std::span<char> buffer) override {
    return start({.write = false, .buffer = buffer});
  }

 private:
  struct Request {
    bool write = false;
    std::span<const char> message{};
    std::span<char> buffer{};
  };

  // The caller's handle on the one I/O under way.
  class Io final : public PipeIo {
   public:
    explicit Io(UnixPipeConnection& owner) : owner_(owner) {}
    std::expected<bool, WindowsError> wait(Clock& clock, std::chrono::milliseconds timeout) override {
      std::unique_lock lock(owner_.mutex_);
      return clock.wait_until(owner_.changed_, lock, clock.deadline_after(timeout), [this] { return owner_.done_; });
    }
    std::expected<PipeTransfer, WindowsError> result() override {
      std::lock_guard lock(owner_.mutex_);
      return owner_.outcome_;
    }
    void cancel() override { owner_.cancel(); }

   private:
    UnixPipeConnection& owner_;
  };

  std::expected<std::unique_ptr<PipeIo>, PipeIoStartError> start(Request request) {
    {
      std::lock_guard lock(mutex_);
      if (request_) {
        return std::unexpected(PipeIoStartError{PipeIoStartError::Step::call, windows_errors::invalid_parameter});
      }
      request_ = request;
      done_ = false;
      cancelled_ = false;
    }
    changed_.notify_all();
    return std::make_unique<Io>(*this);
  }

  void cancel() {
    std::unique_lock lock(mutex_);
    if (done_) return;
    cancelled_ = true;
    signal_wake();
    changed_.wait(lock, [this] { return done_; });
  }

  void signal_wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof(one));
  }

  // The I/O thread: one request at a time until the connection goes.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return request_.has_value() || stopping_; });
      if (stopping_) return;
      const Request request = *request_;
      lock.unlock();
      auto outcome = request.write ? write_message(request.message) : read_message_part(request.buffer);
      lock.lock();
      request_.reset();
      outcome_ = outcome;
      done_ = true;
      changed_.notify_all();
    }
  }

  std::expected<PipeTransfer, WindowsError> write_message(std::span<const char> message) {
    char length[kLengthBytes];
    const auto size = static_cast<std::uint32_t>(message.size());
    for (std::size_t i = 0; i < kLengthBytes; ++i) length[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    if (auto sent = transfer(length, kLengthBytes, true); !sent) return std::unexpected(sent.error());
    if (auto sent = transfer(const_cast<char*>(message.data()), message.size(), true); !sent) {
      return std::unexpected(sent.error());
    }
    return PipeTransfer{.bytes = message.size()};
  }

  // As a message-mode read: the next part of the current message, at most
  // the buffer's size; `more_data` while some of it is left.
  std::expected<PipeTransfer, WindowsError> read_message_part(std::span<char> buffer) {
    if (broken_) return std::unexpected(windows_errors::broken_pipe);
    if (!inside_message_) {
      unsigned char length[kLengthBytes];
      if (auto got = transfer(reinterpret_cast<char*>(length), kLengthBytes, false); !got) {
        return std::unexpected(got.error());
      }
      message_left_ = 0;
      for (std::size_t i = 0; i < kLengthBytes; ++i) message_left_ |= std::uint64_t{length[i]} << (8 * i);
      inside_message_ = true;
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(message_left_, buffer.size()));
    if (auto got = transfer(buffer.data(), count, false); !got) return std::unexpected(got.error());
    message_left_ -= count;
    inside_message_ = message_left_ > 0;
    return PipeTransfer{.bytes = count, .more_data = inside_message_};
  }

  // Moves all `size` bytes; a failure or a cancel midway leaves the
  // connection broken, since its place in the stream is lost.
  std::expected<void, WindowsError> transfer(char* data, std::size_t size, bool sending) {
    while (size > 0) {
      const ssize_t moved = sending ? ::send(socket_.get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                                    : ::recv(socket_.get(), data, size, MSG_DONTWAIT);
      if (moved > 0) {
        data += moved;
        size -= static_cast<std::size_t>(moved);
        continue;
      }
      std::optional<WindowsError> failure;
      if (moved == 0) {
        failure = windows_errors::broken_pipe;  // the peer closed its end
      } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if (auto ready = await(sending ? POLLOUT : POLLIN); !ready) failure = ready.error();
      } else {
        failure = error_of(errno);
      }
      if (failure) {
        broken_ = true;
        return std::unexpected(*failure);
      }
    }
    return {};
  }

  // Until the socket is ready for `events`, or the I/O is cancelled.
  std::expected<void, WindowsError> await(short events) {
    pollfd watched[2] = {{socket_.get(), events, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(error_of(errno));
      }
      if (watched[1].revents != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake_.get(), &count, sizeof(count));
        std::lock_guard lock(mutex_);
        if (cancelled_ || stopping_) return std::unexpected(windows_errors::operation_aborted);
      }
      if (watched[0].revents != 0) return {};
    }
  }

  UniqueFd socket_;
  UniqueFd wake_;  // an eventfd that interrupts a waiting transfer

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Request> request_;
  bool done_ = true;
  bool cancelled_ = false;
  bool stopping_ = false;
  std::expected<PipeTransfer, WindowsError> outcome_{};

  // The reader's place in the stream; the I/O thread's alone.
  bool inside_message_ = false;
  std::uint64_t message_left_ = 0;
  bool broken_ = false;

  std::jthread thread_;
};

}  // namespace

std::expected<std::unique_ptr<PipeConnection>, std::string> make_unix_pipe_connection(UniqueFd socket) {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return std::unexpected("eventfd: " + errno_error_text(errno));
  auto connection = std::make_unique<UnixPipeConnection>(std::move(socket), std::move(wake));
  if (auto started = connection->start_thread(); !started) return std::unexpected(started.error());
  return connection;
}

}  // namespace tarvelix::platform

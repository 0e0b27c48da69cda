#include "platform/sockets/connect_waits.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/thread.h"
#include "platform/linux/unique_fd.h"

namespace tarvelix::platform {
namespace {

// Whole milliseconds, rounded up so that a wake-up never comes before the
// deadline; -1 (no limit) without one.
int connect_wait_ms(std::optional<std::chrono::steady_clock::time_point> next) {
  if (!next) return -1;
  const auto left = *next - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

}  // namespace

struct ConnectWaits::State {
  struct Attempt {
    TcpStream stream;
    std::chrono::steady_clock::time_point deadline;
    Done done;
  };

  std::mutex mutex;
  UniqueFd poll{::epoll_create1(EPOLL_CLOEXEC)};
  UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::map<int, Attempt> attempts;  // by socket
  std::set<std::pair<std::chrono::steady_clock::time_point, int>> deadlines;
  std::optional<std::jthread> thread;
  bool stopping = false;

  void signal() const {
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  }

  // Removes the attempt on `fd`; the caller holds the lock.
  Attempt take(int fd) {
    auto node = attempts.extract(fd);
    deadlines.erase({node.mapped().deadline, fd});
    ::epoll_ctl(poll.get(), EPOLL_CTL_DEL, fd, nullptr);
    return std::move(node.mapped());
  }

  void run() {
    std::vector<epoll_event> events(256);
    for (;;) {
      std::optional<std::chrono::steady_clock::time_point> next;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        if (!deadlines.empty()) next = deadlines.begin()->first;
      }
      const int ready = ::epoll_wait(poll.get(), events.data(), static_cast<int>(events.size()), connect_wait_ms(next));
      if (ready < 0 && errno != EINTR) return;
      std::vector<std::pair<Attempt, bool>> ended;  // with whether it is writable
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        for (int i = 0; i < ready; ++i) {
          const int fd = events[i].data.fd;
          if (fd == wake.get()) {
            std::uint64_t count = 0;
            (void)!::read(wake.get(), &count, sizeof count);
          } else if (attempts.contains(fd)) {
            ended.emplace_back(take(fd), true);
          }
        }
        const auto now = std::chrono::steady_clock::now();
        while (!deadlines.empty() && deadlines.begin()->first <= now) {
          ended.emplace_back(take(deadlines.begin()->second), false);
        }
      }
      for (auto& [attempt, writable] : ended) finish(std::move(attempt), writable);
    }
  }

  // Hands the attempt to the thread, started on first use; the failure
  // otherwise, with `done` left to the caller.
  std::optional<SocketError> enroll(TcpStream stream, std::chrono::steady_clock::time_point deadline, Done& done) {
    const int fd = stream.fd_;
    std::lock_guard lock(mutex);
    if (!poll || !wake) return SocketError::own("cannot wait for connections");
    if (!thread) {
      auto started = core::spawn_thread({.name = "connect-waits"}, [this] { run(); });
      if (!started) return SocketError::own("connection wait thread failed to start: " + started.error());
      thread.emplace(std::move(*started));
    }
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.fd = fd;
    if (::epoll_ctl(poll.get(), EPOLL_CTL_ADD, fd, &event) != 0) return SocketError::last_os_error();
    // The earliest deadline sets the thread's next wake-up.
    const bool earliest = deadlines.empty() || deadline < deadlines.begin()->first;
    deadlines.emplace(deadline, fd);
    attempts.emplace(fd, Attempt{std::move(stream), deadline, std::move(done)});
    if (earliest) signal();
    return std::nullopt;
  }

  static void finish(Attempt attempt, bool writable) {
    if (!writable) {
      attempt.done(std::unexpected(SocketError::own("connection timed out", winsock_errors::timed_out)));
      return;
    }
    if (auto connected = attempt.stream.end_connect(); !connected) {
      attempt.done(std::unexpected(connected.error()));
      return;
    }
    attempt.done(std::move(attempt.stream));
  }
};

ConnectWaits::ConnectWaits() : state_(std::make_unique<State>()) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = state_->wake.get();
  ::epoll_ctl(state_->poll.get(), EPOLL_CTL_ADD, state_->wake.get(), &event);
}

ConnectWaits::~ConnectWaits() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->signal();
  state_->thread.reset();
}

void ConnectWaits::connect(const SocketAddress& target, std::chrono::milliseconds timeout, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool pending = false;
  auto stream = TcpStream::begin_connect(target, pending);
  if (!stream || !pending) return done(std::move(stream));
  if (auto failed = state_->enroll(std::move(*stream), deadline, done)) done(std::unexpected(std::move(*failed)));
}

}  // namespace tarvelix::platform

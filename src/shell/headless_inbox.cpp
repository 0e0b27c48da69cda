/*
 * Queues lines, tasks and the end of input for the event loop, and keeps an exit request apart
 * from them. Pushers change the state under the mutex and notify after letting it go; both ways of
 * taking go through next_locked(), which needs the mutex held.
 */
#include "shell/headless_inbox.h"

namespace tarvelix::shell {

void Inbox::push_line(std::string line) {
  {
    std::lock_guard g(mutex_);
    if (closed_) return;
    queue_.emplace_back(std::move(line));
  }
  changed_.notify_all();
}

void Inbox::push_end() {
  {
    std::lock_guard g(mutex_);
    if (closed_) return;
    queue_.emplace_back(EndOfInput{});
  }
  changed_.notify_all();
}

void Inbox::push_task(std::function<void()> task) {
  {
    std::lock_guard g(mutex_);
    if (closed_) return;
    queue_.emplace_back(MainThreadTask{std::move(task)});
  }
  changed_.notify_all();
}

void Inbox::request_exit(int code) {
  {
    std::lock_guard g(mutex_);
    if (!exit_code_) exit_code_ = code;
  }
  changed_.notify_all();
}

void Inbox::close() {
  // Must stand before the lock guard: locals are destroyed in reverse order, so the mutex is free
  // when the dropped work is destroyed.
  std::deque<Incoming> dropped;
  std::lock_guard g(mutex_);
  closed_ = true;
  // Dropped work may answer its callers as it goes (after the lock is let go).
  dropped.swap(queue_);
}

bool Inbox::closed() const {
  std::lock_guard g(mutex_);
  return closed_;
}

std::optional<Incoming> Inbox::next_locked() {
  // The code is not cleared, so once it is set every later take gives ExitCall again, even after
  // close().
  if (exit_code_) return ExitCall{*exit_code_};
  if (queue_.empty()) return std::nullopt;
  Incoming next = std::move(queue_.front());
  queue_.pop_front();
  return next;
}

std::optional<Incoming> Inbox::try_take() {
  std::lock_guard g(mutex_);
  return next_locked();
}

Incoming Inbox::take() {
  std::unique_lock lock(mutex_);
  std::optional<Incoming> next;
  // The predicate itself takes the item, under the lock, so a wakeup that finds nothing just waits
  // on.
  changed_.wait(lock, [&] { return (next = next_locked()).has_value(); });
  return std::move(*next);
}

}  // namespace tarvelix::shell

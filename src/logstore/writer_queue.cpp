/*
 * Passes messages in order from senders to the writer through a mutex-guarded deque. Senders never
 * wait for space, while the receiver can sleep until a message or the close arrives. Closing the
 * sending end leaves queued messages to be drained; closing the receiving end discards them.
 */
#include "logstore/writer_queue.h"

namespace tarvelix::logstore {

SendOutcome WriterQueue::try_send(WriterMessage& message) {
  {
    std::lock_guard lock(mutex_);
    if (receiving_closed_) return SendOutcome::closed;
    if (messages_.size() >= capacity_) return SendOutcome::full;
    // The only place that moves from the caller's message; after closed or full it is still
    // intact.
    messages_.push_back(std::move(message));
  }
  not_empty_.notify_one();
  return SendOutcome::sent;
}

std::optional<WriterMessage> WriterQueue::receive() {
  std::unique_lock lock(mutex_);
  not_empty_.wait(lock, [this] { return !messages_.empty() || sending_closed_; });
  // Empty after the wait means sending has closed, so the end is reported only once the queue is
  // drained.
  if (messages_.empty()) return std::nullopt;
  WriterMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

std::optional<WriterMessage> WriterQueue::try_receive() {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return std::nullopt;
  WriterMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

void WriterQueue::close_sending() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the change cannot slip between the receiver's test and its sleep and
    // leave it waiting.
    sending_closed_ = true;
  }
  not_empty_.notify_all();
}

void WriterQueue::close_receiving() {
  std::deque<WriterMessage> dropped;
  {
    std::lock_guard lock(mutex_);
    receiving_closed_ = true;
    dropped.swap(messages_);
  }
  // `dropped` goes here, outside the lock: its reply senders close their channels.
}

}  // namespace tarvelix::logstore
